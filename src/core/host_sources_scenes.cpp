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

// The host has removed every source of its scene collection, to load another
// or as it quits, and fails (and closes) when any is still referenced once it
// has destroyed them: the dubs and the caption sources are given back here,
// and nothing makes them again until the next collection has loaded.
void HostSources::releaseCollectionSources()
{
	collectionCleared = true;
	// Each output flushes its speech and gives back its source; the router
	// lets go of their signals first.
	audio.clearOutputs();
	captions.releaseSources();
}

// The new collection's sources of those names are taken, or new ones made;
// the dubs made anew are routed again (the router follows outputsMade).
void HostSources::remakeCollectionSources()
{
	if (collectionCleared) {
		collectionCleared = false;
		updateDubbedSources();
		captions.restoreSources();
	}
	followProgramScene();
}

void HostSources::followProgramScene()
{
	if (collectionCleared)
		return;
	// A switch of scene collection removes every source of the old one.
	if (audio.capturing() && !audio.sourceExists())
		attachAudioCapture();
	if (sessionRunning)
		placeInProgramScene();
}

void HostSources::placeInProgramScene()
{
	if (collectionCleared)
		return;
	// In studio mode the front end's current scene is the program, not the preview.
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	obs_scene_t *scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
	if (!scene)
		return;
	captions.placeInScene(scene);
	audio.placeInScene(scene);
}
