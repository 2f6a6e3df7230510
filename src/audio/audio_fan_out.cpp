// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/audio_fan_out.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include <QMetaObject>

#include "audio/audio_capture.h"
#include "audio/capture_converter.h"
#include "audio/dubbed_source.h"
#include "common/audio_uplink.h"
#include "common/log_text.h"
#include "common/logger.h"
#include "common/scene_items.h"

AudioFanOut::AudioFanOut(QObject *parent) : QObject(parent) {}

AudioFanOut::~AudioFanOut()
{
	stop();
	clearOutputs();
}

void AudioFanOut::setUplink(AudioUplink *sink)
{
	std::unique_lock exclusive(lock);
	uplink = sink;
}

void AudioFanOut::captureCallback(void *param, obs_source_t *, const audio_data *audio, bool muted)
{
	auto *fanOut = static_cast<AudioFanOut *>(param);
	if (!audio || audio->frames == 0 || muted || !audio->data[0])
		return;
	if (!fanOut->capturing())
		return;
	fanOut->distribute(*audio);
}

void AudioFanOut::distribute(const audio_data &audio)
{
	// Held shared for the whole block, so that the removal of outputs and the
	// release of the capture wait for this call to end.
	std::shared_lock shared(lock);
	AudioCapture *current = capture.load(std::memory_order_acquire);
	if (!current)
		return;

	thread_local int16_t s16_buf[CaptureConverter::kMaxOutput];
	const size_t count = current->convert(audio, s16_buf);
	const auto *left = reinterpret_cast<const float *>(audio.data[0]);
	const auto *right = audio.data[1] ? reinterpret_cast<const float *>(audio.data[1]) : left;
	for (auto &entry : outputs)
		entry.second->pushOriginalAudio(left, right, audio.frames, current->sampleRate(), audio.timestamp);
	if (count > 0 && uplink)
		uplink->enqueueAudio(s16_buf, count);
}

void AudioFanOut::start(obs_source_t *source)
{
	stop();
	capture.store(new AudioCapture(source, captureCallback, this), std::memory_order_release);
}

void AudioFanOut::stop()
{
	AudioCapture *old = capture.exchange(nullptr, std::memory_order_acq_rel);
	if (!old)
		return;
	// The capture's removal waits for a running callback only while its source
	// still exists. A callback that read the capture before it was taken away
	// holds the lock shared, so taking the lock once, before the removal, waits
	// for it in any case; held during the removal it would deadlock with a
	// callback waiting for it under the source's callback mutex.
	{
		std::unique_lock barrier(lock);
	}
	delete old;
}

bool AudioFanOut::sourceExists() const
{
	const AudioCapture *current = capture.load(std::memory_order_acquire);
	return current && current->sourceExists();
}

void AudioFanOut::setOutputs(const QMap<QString, QString> &languages)
{
	const bool removing = std::any_of(outputs.cbegin(), outputs.cend(),
					  [&languages](const auto &entry) { return !languages.contains(entry.first); });
	if (removing)
		emit outputsRemoving();
	std::unique_lock exclusive(lock);
	for (auto it = outputs.begin(); it != outputs.end();) {
		if (languages.contains(it->first)) {
			++it;
			continue;
		}
		kPluginLog.info("removing dubbed source for '%s'", qUtf8Printable(it->first));
		it = outputs.erase(it);
	}
	bool made = false;
	for (auto it = languages.cbegin(); it != languages.cend(); ++it) {
		if (outputs.count(it.key()) == 0) {
			outputs.emplace(it.key(), makeOutput(it.key(), it.value()));
			made = true;
		}
	}
	displayNames = languages;
	exclusive.unlock();
	if (made)
		emit outputsMade();
}

void AudioFanOut::placeInScene(obs_scene_t *scene)
{
	const bool remade = remakeRemovedOutputs();
	// The user-interface thread is the only one that changes the map.
	for (const auto &entry : outputs) {
		obs_source_t *source = entry.second->hostSource();
		if (source && SceneItems::addOnce(scene, source))
			kPluginLog.info("added '%s' to scene '%s'", obs_source_get_name(source),
					obs_source_get_name(obs_scene_get_source(scene)));
	}
	// Told once they are in the scene, so that their routing sees them heard.
	if (remade)
		emit outputsMade();
}

// An output whose source the host removed while the output held it (a
// remote control's removal of the input, say) is made again, on a source of
// that name the host has now or a new one.
bool AudioFanOut::remakeRemovedOutputs()
{
	const auto removed = [](const auto &entry) {
		obs_source_t *source = entry.second->hostSource();
		return source && obs_source_removed(source);
	};
	if (std::none_of(outputs.cbegin(), outputs.cend(), removed))
		return false;
	emit outputsRemoving();
	std::unique_lock exclusive(lock);
	for (auto &entry : outputs) {
		if (!removed(entry))
			continue;
		// The old one goes first, so that its source is not found again by name.
		entry.second.reset();
		entry.second = makeOutput(entry.first, displayNames.value(entry.first, entry.first));
	}
	return true;
}

// Exclusive lock held.
std::unique_ptr<DubbedSource> AudioFanOut::makeOutput(const QString &language, const QString &displayName)
{
	kPluginLog.info("creating dubbed source for '%s' (%s)", qUtf8Printable(language), qUtf8Printable(displayName));
	auto made = std::make_unique<DubbedSource>(language.toStdString(), displayName.toStdString());
	applyLevels(*made);
	// Called on the audio thread under the output's mutex: they only post, to
	// this object, so that a report still queued when it goes is dropped with
	// it. Allocates one queued event per clip start and end.
	made->onClipStarted = [this, language](const std::string &, int clipId) {
		QMetaObject::invokeMethod(
			this, [this, language, clipId] { emit clipStarted(language, clipId); }, Qt::QueuedConnection);
	};
	made->onClipEnded = [this, language](const std::string &, int clipId) {
		QMetaObject::invokeMethod(
			this, [this, language, clipId] { emit clipEnded(language, clipId); }, Qt::QueuedConnection);
	};
	return made;
}

void AudioFanOut::clearOutputs()
{
	if (!outputs.empty())
		emit outputsRemoving();
	std::unique_lock exclusive(lock);
	// Each output gives back its own reference to its host source, which
	// stays in the scenes that hold it.
	outputs.clear();
	displayNames.clear();
}

QStringList AudioFanOut::languages() const
{
	std::shared_lock shared(lock);
	QStringList codes;
	for (const auto &entry : outputs)
		codes.append(entry.first);
	return codes;
}

DubbedSource *AudioFanOut::output(const QString &language) const
{
	std::shared_lock shared(lock);
	const auto it = outputs.find(language);
	return it == outputs.end() ? nullptr : it->second.get();
}

void AudioFanOut::applyLevels(DubbedSource &target) const
{
	target.setDuckingLevel(levels.ducking);
	target.setSpeechLevel(levels.speechLevel);
	target.muteOriginal = levels.muteOriginal;
}

void AudioFanOut::setLevels(float ducking, float speechLevel, bool muteOriginal)
{
	std::shared_lock shared(lock);
	levels = {ducking, speechLevel, muteOriginal};
	for (auto &entry : outputs)
		applyLevels(*entry.second);
}

void AudioFanOut::flush()
{
	std::shared_lock shared(lock);
	for (auto &entry : outputs)
		entry.second->flush();
}

void AudioFanOut::pushSpeech(const QString &language, int clipId, const QByteArray &pcm, int sampleRate)
{
	std::shared_lock shared(lock);
	const auto it = outputs.find(language);
	if (it == outputs.end())
		return;
	DubbedSource &target = *it->second;
	if (pcm.isEmpty()) {
		target.ttsClipEnded(clipId);
		return;
	}
	if (pcm.size() % 2 != 0)
		kPluginLog.warning("odd TTS PCM size %d for '%s', truncating last byte", int(pcm.size()),
				   LogText::printable(language).constData());
	// The payload's bytes need not be aligned for 16-bit reads. Read through a
	// view: gcc 16 takes QByteArray::constData() for its one-byte empty array.
	std::vector<short> samples(size_t(pcm.size() / 2));
	if (!samples.empty())
		std::memcpy(samples.data(), QByteArrayView(pcm).data(), samples.size() * sizeof(short));
	target.pushTtsAudio(clipId, samples.data(), samples.size(), sampleRate);
}
