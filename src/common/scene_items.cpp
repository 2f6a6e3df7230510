// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/scene_items.h"

#include <obs.hpp>

namespace {

// Private settings member of a scene: an object whose members are the
// uuids of the plug-in's sources that the scene has held.
constexpr const char *kHeldKey = "parlantaHeld";

void rememberHeld(obs_scene_t *scene, obs_source_t *source)
{
	OBSDataAutoRelease priv = obs_source_get_private_settings(obs_scene_get_source(scene));
	OBSDataAutoRelease held = obs_data_get_obj(priv, kHeldKey);
	if (!held)
		held = obs_data_create();
	obs_data_set_bool(held, obs_source_get_uuid(source), true);
	obs_data_set_obj(priv, kHeldKey, held);
}

}

namespace SceneItems {

void editLocked(obs_scene_t *scene, const std::function<void(obs_scene_t *locked)> &edit)
{
	obs_enter_graphics();
	obs_scene_atomic_update(
		scene,
		[](void *data, obs_scene_t *locked) {
			(*static_cast<const std::function<void(obs_scene_t *)> *>(data))(locked);
		},
		const_cast<std::function<void(obs_scene_t *)> *>(&edit));
	obs_leave_graphics();
}

bool hasHeld(obs_scene_t *scene, obs_source_t *source)
{
	OBSDataAutoRelease priv = obs_source_get_private_settings(obs_scene_get_source(scene));
	OBSDataAutoRelease held = obs_data_get_obj(priv, kHeldKey);
	return held && obs_data_get_bool(held, obs_source_get_uuid(source));
}

obs_sceneitem_t *findOrAddOnce(obs_scene_t *locked, obs_source_t *source, bool *added)
{
	if (added)
		*added = false;
	obs_sceneitem_t *item = obs_scene_find_source(locked, obs_source_get_name(source));
	if (!item && !hasHeld(locked, source)) {
		item = obs_scene_add(locked, source);
		if (added)
			*added = item != nullptr;
	}
	// Also an item the user added himself: taken out later, it stays out.
	if (item)
		rememberHeld(locked, source);
	return item;
}

bool addOnce(obs_scene_t *scene, obs_source_t *source)
{
	bool added = false;
	editLocked(scene, [source, &added](obs_scene_t *locked) { findOrAddOnce(locked, source, &added); });
	return added;
}

}
