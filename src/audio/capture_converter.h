// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/constants.h"

// Turns the host's 48 kHz float audio into the service's 16 kHz mono 16-bit
// PCM: downmix, a three-sample box filter decimating 3:1, and conversion to
// 16 bits. Up to two mono samples are carried from one block to the next, so
// groups of three run on across block boundaries. Real-time safe: the scratch
// space is per thread and fixed.
class CaptureConverter {
public:
	static constexpr size_t kMaxFrames = 8192; // frames of a block beyond these are not converted
	static constexpr size_t kMaxCarry = 2;
	static constexpr size_t kMaxOutput = (kMaxFrames + kMaxCarry) / 3;
	static constexpr uint32_t kInputRate = Parlanta::kHostSampleRate;

	// Converts one block; a one-plane block passes its plane as both left and
	// right. carry and carryCount hold the leftover samples between calls.
	// Returns the number of samples written to out, which must hold kMaxOutput.
	static size_t convert(const float *left, const float *right, uint32_t frames, float carry[kMaxCarry],
			      int32_t &carryCount, int16_t *out);

	// Full scale is symmetric: -1.0 and below give -32767, never -32768.
	static int16_t toPcm16(float value);
};
