// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/capture_converter.h"

#include <algorithm>

namespace {

constexpr size_t kDecimation = 3;
constexpr float kFullScale = 32767.0f;

}

int16_t CaptureConverter::toPcm16(float value)
{
	if (!(value < 1.0f)) // NaN included
		return static_cast<int16_t>(kFullScale);
	if (value <= -1.0f)
		return static_cast<int16_t>(-kFullScale);
	return static_cast<int16_t>(value * kFullScale);
}

size_t CaptureConverter::convert(const float *left, const float *right, uint32_t frames, float carry[kMaxCarry],
				 int32_t &carryCount, int16_t *out)
{
	thread_local float mono_buf[kMaxFrames + kMaxCarry];

	const size_t carried = static_cast<size_t>(std::clamp<int32_t>(carryCount, 0, kMaxCarry));
	const size_t n = std::min<size_t>(frames, kMaxFrames);
	std::copy(carry, carry + carried, mono_buf);
	float *mono = mono_buf + carried;
	for (size_t i = 0; i < n; ++i)
		mono[i] = (left[i] + right[i]) * 0.5f;

	const size_t total = carried + n;
	const size_t full = total - total % kDecimation;
	std::copy(mono_buf + full, mono_buf + total, carry);
	carryCount = static_cast<int32_t>(total - full);

	const size_t count = full / kDecimation;
	for (size_t j = 0; j < count; ++j) {
		const float *group = mono_buf + kDecimation * j;
		out[j] = toPcm16((group[0] + group[1] + group[2]) / 3.0f);
	}
	return count;
}
