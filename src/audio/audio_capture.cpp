// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/audio_capture.h"

#include "common/logger.h"

namespace {

// The sample-rate warning appears once per process.
bool sampleRateWarned = false;

// The flag needs no lock, since only the constructor calls this, on the user-interface thread.
void warnAboutSampleRate(uint32_t rate)
{
	if (rate == CaptureConverter::kInputRate || sampleRateWarned)
		return;
	sampleRateWarned = true;
	kPluginLog.warning("audio sample rate is %u Hz (expected 48000). Downsampling will produce incorrect output. "
			   "Change OBS audio settings to 48 kHz.",
			   rate);
}

}

AudioCapture::AudioCapture(obs_source_t *source, obs_source_audio_capture_t callback, void *param)
	: weakSource(obs_source_get_weak_source(source)), callback(callback), param(param)
{
	// If the host reports no audio settings, rate keeps its initial value, the one the converter
	// accepts.
	obs_audio_info info;
	if (obs_get_audio_info(&info))
		rate = info.samples_per_sec;
	warnAboutSampleRate(rate);
	// Registered last: the host may call back on its audio thread at once, when rate must already
	// be settled.
	obs_source_add_audio_capture_callback(source, callback, param);
}

AudioCapture::~AudioCapture()
{
	// The strong reference keeps the source alive during the removal; it is null once the source
	// is destroyed, and then nothing is left to unregister from.
	OBSSourceAutoRelease source = obs_weak_source_get_source(weakSource);
	if (source)
		obs_source_remove_audio_capture_callback(source, callback, param);
}

bool AudioCapture::sourceExists() const
{
	OBSSourceAutoRelease source = obs_weak_source_get_source(weakSource);
	// A removed source may live on a while in the hands of others.
	return source && !obs_source_removed(source);
}

size_t AudioCapture::convert(const audio_data &audio, int16_t *out)
{
	if (!convertsThisRate())
		return 0;
	const auto *left = reinterpret_cast<const float *>(audio.data[0]);
	// Without a second plane the first serves as both sides, and the downmix gives back x, as (x +
	// x) * 0.5.
	const auto *right = audio.data[1] ? reinterpret_cast<const float *>(audio.data[1]) : left;
	return CaptureConverter::convert(left, right, audio.frames, carry, carryCount, out);
}
