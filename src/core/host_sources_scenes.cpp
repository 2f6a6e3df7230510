// SPDX-License-Identifier: GPL-2.0-or-later
// The outputs follow the streamer from scene to scene: what the viewers see
// is the program scene, and the captions and dubbed speech must be in it.
#include "core/host_sources.h"

#include <obs-frontend-api.h>
#include <obs.hpp>

#include "audio/audio_fan_out.h"
#include "captions/caption_manager.h"

void HostSources::onSessionState(WsState state)
{
	sessionRunning = state != WsState::Disconnected;
	if (state == WsState::Connected)
		placeInProgramScene();
}

void HostSources::followProgramScene()
{
	// A switch of scene collection removes every source of the old one.
	if (audio.capturing() && !audio.sourceExists())
		attachAudioCapture();
	if (sessionRunning)
		placeInProgramScene();
}

void HostSources::placeInProgramScene()
{
	// In studio mode the front end's current scene is the program, not the preview.
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	obs_scene_t *scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
	if (!scene)
		return;
	captions.placeInScene(scene);
	audio.placeInScene(scene);
}
