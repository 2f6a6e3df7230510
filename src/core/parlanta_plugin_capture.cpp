// SPDX-License-Identifier: GPL-2.0-or-later
// The audio capture on the chosen source: attached on the user-interface
// thread; its callback runs on the host's audio thread, converts each block
// for the service and queues it for the uplink, and hands the block as it is
// to every dubbed output, at whatever rate the host runs.
#include "core/parlanta_plugin.h"

#include <QReadLocker>

#include <obs.hpp>

#include "audio/audio_capture.h"
#include "audio/dubbed_source.h"
#include "common/constants.h"
#include "common/logger.h"
#include "session/ws_client.h"

void ParlantaPlugin::audioCaptureCallback(void *param, obs_source_t *, const audio_data *audio, bool muted)
{
	auto *plugin = static_cast<ParlantaPlugin *>(param);
	if (!audio || plugin->shuttingDown.load())
		return;
	if (audio->frames == 0 || muted || !audio->data[0])
		return;

	// Held shared for the whole block, so that shutdown and the removal of
	// outputs wait for this call to end.
	QReadLocker outputsLock(&plugin->dubbedSourcesLock);
	AudioCapture *capture = plugin->capture.load(std::memory_order_acquire);
	if (plugin->shuttingDown.load() || !capture)
		return;

	thread_local int16_t s16_buf[CaptureConverter::kMaxOutput];
	const size_t count = capture->convert(*audio, s16_buf);
	const auto *left = reinterpret_cast<const float *>(audio->data[0]);
	const auto *right = audio->data[1] ? reinterpret_cast<const float *>(audio->data[1]) : left;
	for (auto &entry : plugin->dubbedSources)
		entry.second->pushOriginalAudio(left, right, audio->frames, capture->sampleRate(), audio->timestamp);
	if (count > 0 && plugin->wsClient)
		plugin->wsClient->enqueueAudio(s16_buf, count);
}

void ParlantaPlugin::attachAudioCapture()
{
	detachAudioCapture();
	if (!initialized || settings_.audioSource().isEmpty())
		return;

	const QByteArray name = settings_.audioSource().toUtf8();
	OBSSourceAutoRelease source = obs_get_source_by_name(name.constData());
	if (!source) {
		kPluginLog.warning("audio source '%s' not found", name.constData());
		return;
	}
	const char *typeId = obs_source_get_id(source);
	const bool hasAudio = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0;
	if (!hasAudio || qstrcmp(typeId, Parlanta::kBrowserSourceId) == 0) {
		kPluginLog.warning("source '%s' (type=%s) does not produce capturable audio, skipping",
				   name.constData(), typeId);
		return;
	}

	capture.store(new AudioCapture(source, audioCaptureCallback, this), std::memory_order_release);
	capturedSource = settings_.audioSource();
	kPluginLog.info("attached audio capture to source '%s'", name.constData());
}

void ParlantaPlugin::detachAudioCapture()
{
	AudioCapture *old = capture.exchange(nullptr, std::memory_order_acq_rel);
	if (!old)
		return;
	const QByteArray name = capturedSource.toUtf8();
	if (old->sourceExists())
		kPluginLog.info("detached audio capture from '%s'", name.constData());
	else
		kPluginLog.info("audio source '%s' was already destroyed, skipping detach", name.constData());
	// Removes the callback, waiting for a call still running on the audio thread.
	delete old;
}
