// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/audio_capture_filter.h"

#include <obs-module.h>

#include "common/constants.h"
#include "common/logger.h"

namespace {

// Describes to the host an audio filter that hands back each block unchanged. The host drives it
// through a table of callbacks: creation allocates a small state object, which the host keeps and
// passes back as the data pointer until destruction frees it. The name, property and audio
// callbacks ignore that pointer.
constexpr uint32_t kDefaultSampleRate = Parlanta::kHostSampleRate;
constexpr uint32_t kDefaultChannels = 2;

struct AudioCaptureFilter {
	obs_source_t *source = nullptr;
	uint32_t sampleRate = kDefaultSampleRate;
	uint32_t channels = kDefaultChannels;
};

const char *filter_get_name(void *)
{
	return obs_module_text("AudioCaptureFilter.Name");
}

void *filter_create(obs_data_t *, obs_source_t *source)
{
	auto *filter = new AudioCaptureFilter;
	filter->source = source;
	obs_audio_info info;
	if (obs_get_audio_info(&info))
		filter->sampleRate = info.samples_per_sec;
	kModuleLog.info("Parlanta audio capture filter created (rate=%u)", filter->sampleRate);
	return filter;
}

void filter_destroy(void *data)
{
	delete static_cast<AudioCaptureFilter *>(data);
}

obs_properties_t *filter_get_properties(void *)
{
	return obs_properties_create();
}

obs_audio_data *filter_audio(void *, obs_audio_data *audio)
{
	return audio;
}

obs_source_info makeInfo()
{
	// Zeroed first, so that the callbacks not set below stay null, which the host takes as not
	// provided.
	obs_source_info info = {};
	info.id = "parlanta_audio_capture";
	info.type = OBS_SOURCE_TYPE_FILTER;
	info.output_flags = OBS_SOURCE_AUDIO;
	info.get_name = filter_get_name;
	info.create = filter_create;
	info.destroy = filter_destroy;
	info.get_properties = filter_get_properties;
	info.filter_audio = filter_audio;
	return info;
}

}

const obs_source_info *audio_capture_filter_info()
{
	// Static, so the pointer handed out stays valid after the call; the table is built once, on
	// the first one.
	static const obs_source_info info = makeInfo();
	return &info;
}
