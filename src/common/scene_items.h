// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <obs.h>

// The plug-in's sources as items of the user's scenes. Each scene remembers,
// in its private settings (saved with the scene collection), which of the
// plug-in's sources it has held: a source is added to a scene only once, so
// an item the user took out of a scene stays out. A source made anew (the
// user deleted the old one) is another source and is added again.
namespace SceneItems {

// Runs edit with the scene locked, under the graphics context first, as the
// host's own window adds an item. The front end reads the scene as soon as it
// hears of a new item, and a remote control adding an item from another
// thread holds the scene's lock while the host tells of it: an item added
// outside the lock could leave the two threads waiting for each other.
void editLocked(obs_scene_t *scene, const std::function<void(obs_scene_t *locked)> &edit);

// In a scene locked by editLocked: the source's item, adding it if the scene
// has never held it; null when the user took it out (or the host refused it).
// added tells whether the item is new.
obs_sceneitem_t *findOrAddOnce(obs_scene_t *locked, obs_source_t *source, bool *added = nullptr);

// Takes the lock and adds the source where the scene has never held it;
// true when it added an item.
bool addOnce(obs_scene_t *scene, obs_source_t *source);

bool hasHeld(obs_scene_t *scene, obs_source_t *source);

}
