// SPDX-License-Identifier: GPL-2.0-or-later
// The outputs follow the streamer from scene to scene: what the viewers see
// is the program scene, and the captions and dubbed speech must be in it.
#include "core/parlanta_plugin.h"

#include <obs-frontend-api.h>
#include <obs.hpp>

#include "captions/caption_manager.h"

void ParlantaPlugin::onFrontendEvent(enum obs_frontend_event event)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_RECORDING_STARTED:
		onRecordingStarted();
		break;
	// The program scene changes with a scene switch, at the end of a studio
	// mode transition, when studio mode is turned on or off, and when another
	// scene collection is loaded.
	case OBS_FRONTEND_EVENT_SCENE_CHANGED:
	case OBS_FRONTEND_EVENT_TRANSITION_STOPPED:
	case OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
	case OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		onProgramSceneChanged();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		releaseCollectionSources();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
		remakeCollectionSources();
		break;
	default:
		break;
	}
}

// The host has removed every source of its scene collection, to load another
// or as it quits, and fails (and closes) when any is still referenced once it
// has destroyed them: the dubs and the caption sources are given back here,
// and nothing makes them again until the next collection has loaded.
void ParlantaPlugin::releaseCollectionSources()
{
	if (!initialized || shuttingDown)
		return;
	collectionCleared = true;
	// Each output flushes its speech and gives back its source; the router
	// lets go of their signals first.
	fanOut.clearOutputs();
	if (captionManager)
		captionManager->releaseSources();
}

// The new collection's sources of those names are taken, or new ones made;
// the dubs made anew are routed again (the router follows outputsMade).
void ParlantaPlugin::remakeCollectionSources()
{
	if (!initialized || shuttingDown)
		return;
	if (collectionCleared) {
		collectionCleared = false;
		updateDubbedSources();
		if (captionManager)
			captionManager->restoreSources();
	}
	onProgramSceneChanged();
}

void ParlantaPlugin::onProgramSceneChanged()
{
	if (!initialized || shuttingDown || collectionCleared)
		return;
	// A switch of scene collection removes every source of the old one.
	if (fanOut.capturing() && !fanOut.sourceExists())
		attachAudioCapture();
	if (wsState() != WsState::Disconnected)
		placeOutputsInProgramScene();
}

void ParlantaPlugin::placeOutputsInProgramScene()
{
	if (collectionCleared)
		return;
	// In studio mode the front end's current scene is the program, not the preview.
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	obs_scene_t *scene = sceneSource ? obs_scene_from_source(sceneSource) : nullptr;
	if (!scene)
		return;
	if (captionManager)
		captionManager->placeInScene(scene);
	fanOut.placeInScene(scene);
}
