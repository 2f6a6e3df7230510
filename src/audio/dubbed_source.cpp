// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed output's host source type, its lifetime in the host, and its levels.
#include "audio/dubbed_source.h"

#include <cmath>

#include <obs-module.h>

#include "common/constants.h"
#include "common/logger.h"

namespace {

constexpr Logger kDubbedLog{"DubbedSource: "};
constexpr const char *kTypeId = "parlanta_dubbed_source";
constexpr const char *kNamePrefix = "Parlanta Dub — ";

const char *ds_get_name(void *)
{
	return obs_module_text("DubbedSource.TypeName");
}

// The type keeps no state of its own, but the host treats a null instance as a
// failed creation and logs an error, so the source itself stands in for it.
void *ds_create(obs_data_t *, obs_source_t *source)
{
	return source;
}

void ds_destroy(void *) {}

obs_properties_t *ds_get_properties(void *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_text(properties, "info", obs_module_text("DubbedSource.InfoText"), OBS_TEXT_INFO);
	return properties;
}

obs_source_info makeInfo()
{
	obs_source_info info = {};
	info.id = kTypeId;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE | OBS_SOURCE_DO_NOT_SELF_MONITOR;
	info.icon_type = OBS_ICON_TYPE_AUDIO_OUTPUT;
	info.get_name = ds_get_name;
	info.create = ds_create;
	info.destroy = ds_destroy;
	info.get_properties = ds_get_properties;
	return info;
}

// Clamps a level to 0..1; NaN gives 1.
float clampLevel(float level)
{
	if (!(level < 1.0f))
		return 1.0f;
	return level > 0.0f ? level : 0.0f;
}

obs_source_t *findOrCreate(const std::string &name)
{
	obs_source_t *existing = obs_get_source_by_name(name.c_str());
	// One the host removed but something still holds is not taken again.
	if (existing && obs_source_removed(existing)) {
		obs_source_release(existing);
		existing = nullptr;
	}
	if (existing) {
		kDubbedLog.info("reattached to existing '%s'", name.c_str());
		return existing;
	}
	OBSDataAutoRelease settings = obs_data_create();
	obs_source_t *created = obs_source_create(kTypeId, name.c_str(), settings, nullptr);
	if (created)
		kDubbedLog.info("created '%s'", name.c_str());
	else
		kDubbedLog.error("failed to create OBS source '%s'", name.c_str());
	return created;
}

}

const obs_source_info *dubbed_source_info()
{
	static const obs_source_info info = makeInfo();
	return &info;
}

DubbedSource::DubbedSource(const std::string &language, const std::string &displayName)
	: language(language), name(kNamePrefix + displayName), source(findOrCreate(name)),
	  outputSampleRate(Parlanta::kHostSampleRate)
{
}

DubbedSource::~DubbedSource()
{
	flush();
	// Only this object's reference is given back; the source stays in its scenes.
	source = nullptr;
	kDubbedLog.info("detached from '%s'", name.c_str());
}

void DubbedSource::setDuckingLevel(float level)
{
	ducking.store(clampLevel(level), std::memory_order_relaxed);
}

void DubbedSource::setSpeechLevel(float level)
{
	speechLevel_.store(clampLevel(level), std::memory_order_relaxed);
}
