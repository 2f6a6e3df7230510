// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs.hpp>

// A scene a test makes in the host. libobs 31 and later keep every scene in
// their canvas until it is removed, and at shutdown destroy what is left in an
// order of their own: a scene released but not removed would let go of its
// items after the sources in them were gone. So this one is removed as it goes.
class HostScene {
public:
	explicit HostScene(const char *name);
	~HostScene();
	HostScene(const HostScene &) = delete;
	HostScene &operator=(const HostScene &) = delete;

	obs_scene_t *get() const { return scene; }
	operator obs_scene_t *() const { return scene; }
	obs_source_t *source() const;

private:
	OBSSceneAutoRelease scene;
};
