// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/stand_in_source.h"

#include <obs.h>

namespace {

const char *stand_in_name(void *)
{
	return "Stand-in";
}

void *stand_in_create(obs_data_t *, obs_source_t *)
{
	static int instance;
	return &instance;
}

void stand_in_destroy(void *) {}

uint32_t stand_in_size(void *)
{
	return 0;
}

void stand_in_render(void *, gs_effect_t *) {}

}

namespace StandInSource {

// The size and drawing functions are there for every type: libobs refuses a
// video input without them.
void registerType(const char *id, uint32_t outputFlags)
{
	obs_source_info info = {};
	info.id = id;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = outputFlags;
	info.get_name = stand_in_name;
	info.create = stand_in_create;
	info.destroy = stand_in_destroy;
	info.get_width = stand_in_size;
	info.get_height = stand_in_size;
	info.video_render = stand_in_render;
	obs_register_source(&info);
}

}
