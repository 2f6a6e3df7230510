// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/host_scene.h"

HostScene::HostScene(const char *name) : scene(obs_scene_create(name)) {}

HostScene::~HostScene()
{
	// Runs before the scene member lets go of its reference, while the source is still there.
	obs_source_remove(source());
}

obs_source_t *HostScene::source() const
{
	return obs_scene_get_source(scene);
}
