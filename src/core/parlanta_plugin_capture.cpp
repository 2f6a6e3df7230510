// SPDX-License-Identifier: GPL-2.0-or-later
// The audio capture on the chosen source, started and stopped on the
// user-interface thread; the fan-out carries its blocks to the uplink and the
// dubbed outputs.
#include "core/parlanta_plugin.h"

#include <obs.hpp>

#include "common/constants.h"
#include "common/logger.h"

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

	fanOut.start(source);
	capturedSource = settings_.audioSource();
	kPluginLog.info("attached audio capture to source '%s'", name.constData());
}

void ParlantaPlugin::detachAudioCapture()
{
	if (!fanOut.capturing())
		return;
	const QByteArray name = capturedSource.toUtf8();
	if (fanOut.sourceExists())
		kPluginLog.info("detached audio capture from '%s'", name.constData());
	else
		kPluginLog.info("audio source '%s' was already destroyed, skipping detach", name.constData());
	fanOut.stop();
}
