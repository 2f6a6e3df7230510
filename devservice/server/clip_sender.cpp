// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/clip_sender.h"

#include <algorithm>

#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include "server/wire.h"

namespace {

constexpr int kTickMs = 20;
// Sent ahead of real time, so that the plug-in's dubbed output never runs dry
// between two frames.
constexpr qint64 kLeadMs = 100;
constexpr int kBytesPerSample = 2;
// Speech waits in its clip, not in the socket, while the client is behind:
// past this much unsent, the next frames hold back and go out together later.
constexpr qint64 kMaxQueuedAhead = 256 * 1024;

}

ClipSender::ClipSender(QWebSocket *socket, QObject *parent) : QObject(parent), socket(socket)
{
	tick = new QTimer(this);
	tick->setInterval(kTickMs);
	tick->setTimerType(Qt::PreciseTimer);
	connect(tick, &QTimer::timeout, this, &ClipSender::onTick);
}

void ClipSender::send(const QString &language, int clipId, int sampleRate, const QByteArray &pcm)
{
	Clip clip;
	clip.language = language;
	clip.clipId = clipId;
	clip.sampleRate = sampleRate;
	clip.pcm = pcm.left(pcm.size() & ~qsizetype(1));
	if (languageBusy(language)) {
		waiting.append(clip);
		return;
	}
	startClip(clip);
	onTick();
}

bool ClipSender::languageBusy(const QString &language) const
{
	return std::any_of(running.begin(), running.end(), [&](const Clip &clip) { return clip.language == language; });
}

void ClipSender::startClip(Clip clip)
{
	Wire::sendJson(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("tts_start")},
					   {QStringLiteral("language"), clip.language},
					   {QStringLiteral("clipId"), clip.clipId},
					   {QStringLiteral("sampleRate"), clip.sampleRate}});
	clip.clock.start();
	running.append(clip);
	if (!tick->isActive())
		tick->start();
}

void ClipSender::onTick()
{
	if (socket->bytesToWrite() > kMaxQueuedAhead)
		return;
	QByteArray frame;
	for (Clip &clip : running) {
		const qint64 dueSamples = (clip.clock.elapsed() + kLeadMs) * clip.sampleRate / 1000;
		const qsizetype due = std::min<qsizetype>(clip.pcm.size(), dueSamples * kBytesPerSample);
		if (due > clip.sent) {
			appendSegment(frame, clip, due - clip.sent);
			clip.sent = due;
		}
	}
	if (!frame.isEmpty())
		socket->sendBinaryMessage(frame);
	for (auto clip = running.begin(); clip != running.end();) {
		if (clip->sent < clip->pcm.size()) {
			++clip;
			continue;
		}
		Wire::sendJson(socket, QJsonObject{{QStringLiteral("type"), QStringLiteral("tts_end")},
						   {QStringLiteral("language"), clip->language},
						   {QStringLiteral("clipId"), clip->clipId}});
		secondsSent += double(clip->pcm.size()) / kBytesPerSample / clip->sampleRate;
		clip = running.erase(clip);
	}
	startWaitingClips();
	if (running.isEmpty())
		tick->stop();
}

void ClipSender::startWaitingClips()
{
	for (auto clip = waiting.begin(); clip != waiting.end();) {
		if (languageBusy(clip->language)) {
			++clip;
			continue;
		}
		startClip(*clip);
		clip = waiting.erase(clip);
	}
}

void ClipSender::appendSegment(QByteArray &frame, const Clip &clip, qsizetype bytes) const
{
	QByteArray pcm = clip.pcm.mid(clip.sent, bytes);
	breakFalseHeaders(pcm);
	const QByteArray tag = clip.language.toLatin1();
	frame.append(char(tag.size()));
	frame.append(tag);
	frame.append(pcm);
}

// PCM is not escaped on the wire: a length byte followed by the tag of a clip
// in progress would start a new segment there and shift the samples by a byte.
// Such a pattern is broken by changing the low byte of one sample by one step,
// which cannot be heard.
void ClipSender::breakFalseHeaders(QByteArray &pcm) const
{
	for (const Clip &clip : running) {
		const QByteArray header = char(clip.language.size()) + clip.language.toLatin1();
		for (qsizetype at = pcm.indexOf(header); at >= 0; at = pcm.indexOf(header, at)) {
			// Samples are little-endian: an even offset is a low byte.
			const qsizetype lowByte = (at % 2 == 0) ? at : at + 1;
			pcm[lowByte] = char(pcm.at(lowByte) ^ 1);
		}
	}
}
