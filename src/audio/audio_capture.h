// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include <obs.hpp>

#include "audio/capture_converter.h"

// The capture of one host source's audio: a weak reference to the source and
// the host callback, registered for exactly as long as this object lives, with
// the converter's state carried from block to block.
//
// Threads: constructed and destroyed on the user-interface thread. The host
// calls the callback on its audio thread under the source's callback mutex,
// and the destructor's removal takes that mutex, so no call is still running
// once the object is gone. convert() runs only inside the callback; the rate
// and the source are fixed at construction and read from either thread.
class AudioCapture {
public:
	AudioCapture(obs_source_t *source, obs_source_audio_capture_t callback, void *param);
	~AudioCapture();

	AudioCapture(const AudioCapture &) = delete;
	AudioCapture &operator=(const AudioCapture &) = delete;

	// The host's mixing rate when the capture started; only 48 kHz is converted.
	uint32_t sampleRate() const { return rate; }
	bool convertsThisRate() const { return rate == CaptureConverter::kInputRate; }
	bool sourceExists() const;

	// Downmixes and decimates one block into out (CaptureConverter::kMaxOutput
	// samples) and returns the count; real-time safe. Returns 0 at other rates.
	size_t convert(const audio_data &audio, int16_t *out);

private:
	OBSWeakSourceAutoRelease weakSource;
	obs_source_audio_capture_t callback;
	void *param;
	uint32_t rate = CaptureConverter::kInputRate;
	float carry[CaptureConverter::kMaxCarry] = {0.0f, 0.0f};
	int32_t carryCount = 0;
};
