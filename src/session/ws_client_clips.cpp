// SPDX-License-Identifier: GPL-2.0-or-later
// Speech clips from the service: "tts_start" opens a clip per language,
// binary frames carry its PCM in language-tagged segments, "tts_end" closes it.
// A clip that is not closed still ends: at the next clip of its language, or
// when the connection that carried it ends.
#include "session/ws_client.h"

#include <algorithm>
#include <utility>

#include "common/log_text.h"
#include "session/client_log.h"

namespace {

constexpr int kMinTagLength = 2;
constexpr int kMaxTagLength = 10;
// Speech of a language handed on but not yet taken by the controller's
// thread is held to what the dubbed output keeps itself (10 s): a service
// that sends faster than that thread takes it cannot pile it up between them.
constexpr qsizetype kSpeechInFlightSeconds = 10;
constexpr qsizetype kBytesPerSample = 2;

bool isTagByte(char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

}

void WSClient::startTtsClip(const QString &language, int clipId, int sampleRate)
{
	// A clip of a language the session did not ask for has no output to go
	// to; taking it would let the service grow the pending clips at will.
	if (!isTargetLanguage(language))
		return;
	const auto previous = pendingClips.constFind(language);
	const bool announced = previous != pendingClips.cend();
	// A new clip of a language ends the one before it where its audio ended
	// (its "tts_end" was lost): without an end mark its output would wait for
	// the rest of it, and every later clip behind it.
	if (announced && previous->clipId != clipId)
		emitEndMark(language, *previous);
	PendingTtsClip &clip = pendingClips[language];
	// A clip announced again keeps what it has; a new clip replaces the unsent
	// rest of the previous one (at most an odd byte). A first announcement
	// always sets its rate, even for the clip id that equals the default.
	if (!announced || clip.clipId != clipId) {
		clip.clipId = clipId;
		clip.sampleRate = sampleRate;
		clip.refused = sampleRate < Parlanta::kMinTtsSampleRate || sampleRate > Parlanta::kMaxTtsSampleRate;
		clip.pcm.clear();
		speechInFlight[language].dropLogged = false;
		if (clip.refused)
			kClientLog.warning("refusing speech clip %d for '%s': sample rate %d Hz", clipId,
					   LogText::printable(language).constData(), sampleRate);
	}
	currentTtsLanguage = language;
}

void WSClient::endTtsClip(const QString &language)
{
	const QString key = language.isEmpty() ? currentTtsLanguage : language;
	auto entry = pendingClips.find(key);
	if (entry == pendingClips.end())
		return;
	if (!entry->refused)
		emitPendingPcm(key, *entry);
	emitEndMark(key, *entry);
	pendingClips.erase(entry);
}

// A refused clip handed nothing on, so it has nothing to end.
void WSClient::emitEndMark(const QString &language, const PendingTtsClip &clip)
{
	if (!clip.refused)
		emit ttsAudioReady(language, clip.clipId, QByteArray(), clip.sampleRate);
}

void WSClient::endClipsWithConnection(WsState newState)
{
	if (newState == WsState::Connected)
		return;
	// Taken out first, so that a receiver that calls back into the client finds none pending.
	const QMap<QString, PendingTtsClip> ending = std::exchange(pendingClips, {});
	for (auto it = ending.cbegin(); it != ending.cend(); ++it)
		emitEndMark(it.key(), it.value());
}

// The tag length of a segment header at position, or 0 when there is none: a
// header names a clip that is pending, so PCM rarely passes for one.
int WSClient::segmentHeaderAt(const QByteArray &frame, qsizetype position) const
{
	const int length = static_cast<unsigned char>(frame.at(position));
	if (length < kMinTagLength || length > kMaxTagLength || position + 1 + length > frame.size())
		return 0;
	const char *tag = frame.constData() + position + 1;
	for (int i = 0; i < length; ++i) {
		if (!isTagByte(tag[i]))
			return 0;
	}
	return pendingClips.contains(QString::fromLatin1(tag, length)) ? length : 0;
}

void WSClient::onBinaryMessageReceived(const QByteArray &frame)
{
	// After the end of the session only the close matters.
	if (stopRequested || frame.isEmpty() || pendingClips.isEmpty())
		return;
	if (segmentHeaderAt(frame, 0) == 0) {
		// Untagged audio can only belong to a clip that is the only one.
		if (pendingClips.size() == 1)
			appendClipPcm(pendingClips.firstKey(), frame);
		return;
	}
	qsizetype position = 0;
	while (position < frame.size()) {
		const int tagLength = segmentHeaderAt(frame, position);
		const QString language = QString::fromLatin1(frame.constData() + position + 1, tagLength);
		const qsizetype start = position + 1 + tagLength;
		qsizetype end = start;
		while (end < frame.size() && segmentHeaderAt(frame, end) == 0)
			++end;
		appendClipPcm(language, frame.mid(start, end - start));
		position = end;
	}
}

void WSClient::appendClipPcm(const QString &language, const QByteArray &bytes)
{
	PendingTtsClip &clip = pendingClips[language];
	if (clip.refused)
		return;
	clip.pcm.append(bytes);
	emitPendingPcm(language, clip);
}

void WSClient::emitPendingPcm(const QString &language, PendingTtsClip &clip)
{
	const qsizetype even = clip.pcm.size() & ~qsizetype(1);
	if (even == 0)
		return;
	QByteArray chunk = clip.pcm;
	if (even == clip.pcm.size()) {
		clip.pcm.clear();
	} else {
		chunk.truncate(even);
		clip.pcm.remove(0, even);
	}
	emitSpeechChunk(language, clip, chunk);
}

// A chunk is in flight until every receiver has let go of it (its bytes are
// no longer shared with the copy kept here); receivers take chunks in order.
void WSClient::emitSpeechChunk(const QString &language, PendingTtsClip &clip, const QByteArray &chunk)
{
	SpeechInFlight &flight = speechInFlight[language];
	while (!flight.chunks.empty() && flight.chunks.front().isDetached()) {
		flight.bytes -= flight.chunks.front().size();
		flight.chunks.pop_front();
	}
	const qsizetype bound = qsizetype(clip.sampleRate) * kBytesPerSample * kSpeechInFlightSeconds;
	const qsizetype room = std::max<qsizetype>(bound - flight.bytes, 0) & ~qsizetype(1);
	QByteArray taken = chunk;
	if (room < chunk.size()) {
		if (!flight.dropLogged)
			kClientLog.warning("speech for '%s' arrives faster than it is played: dropping what exceeds "
					   "%lld s in flight (clip %d)",
					   LogText::printable(language).constData(),
					   static_cast<long long>(kSpeechInFlightSeconds), clip.clipId);
		flight.dropLogged = true;
		if (room == 0)
			return;
		taken.truncate(room);
	}
	flight.chunks.push_back(taken);
	flight.bytes += taken.size();
	emit ttsAudioReady(language, clip.clipId, taken, clip.sampleRate);
}
