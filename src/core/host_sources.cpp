// SPDX-License-Identifier: GPL-2.0-or-later
// The audio capture on the chosen source, started and stopped on the
// user-interface thread; the fan-out carries its blocks to the uplink and the
// dubbed outputs.
#include "core/host_sources.h"

#include <obs.hpp>

#include "audio/audio_fan_out.h"
#include "common/constants.h"
#include "common/logger.h"
#include "core/settings.h"

// Puts the audio fan-out on the source the settings name and takes it off again. Attaching
// detaches first, looks the source up by name and turns away one without usable audio; the name is
// kept after the start, so that a later detach can log it even when the settings have changed.
HostSources::HostSources(Settings &settings, AudioFanOut &audio, CaptionManager &captions, const WordFilter &wordFilter,
			 QObject *parent)
	: QObject(parent), settings(settings), audio(audio), captions(captions), wordFilter(wordFilter)
{
}

void HostSources::attachAudioCapture()
{
	detachAudioCapture();
	if (settings.audioSource().isEmpty())
		return;

	const QByteArray name = settings.audioSource().toUtf8();
	// The lookup returns a reference of its own, which the wrapper gives back on every return
	// below.
	OBSSourceAutoRelease source = obs_get_source_by_name(name.constData());
	if (!source) {
		kPluginLog.warning("audio source '%s' not found", name.constData());
		return;
	}
	const char *typeId = obs_source_get_id(source);
	const bool hasAudio = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0;
	// A browser source is turned away even if its flags announce audio.
	if (!hasAudio || qstrcmp(typeId, Parlanta::kBrowserSourceId) == 0) {
		kPluginLog.warning("source '%s' (type=%s) does not produce capturable audio, skipping",
				   name.constData(), typeId);
		return;
	}

	audio.start(source);
	capturedSource = settings.audioSource();
	kPluginLog.info("attached audio capture to source '%s'", name.constData());
}

void HostSources::detachAudioCapture()
{
	if (!audio.capturing())
		return;
	const QByteArray name = capturedSource.toUtf8();
	// This chooses the log line alone: the fan-out is stopped either way.
	if (audio.sourceExists())
		kPluginLog.info("detached audio capture from '%s'", name.constData());
	else
		kPluginLog.info("audio source '%s' was already destroyed, skipping detach", name.constData());
	audio.stop();
}
