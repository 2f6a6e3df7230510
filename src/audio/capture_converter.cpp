// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/capture_converter.h"

#include <algorithm>

#include "audio/block_loop.h"

namespace {

// Turns two float channels into mono 16-bit samples at a third of the rate. Each call places the
// samples left from the previous block ahead of the new downmix, averages whole groups of three
// and saves the remainder. The caller owns that carry and must pass the same one for successive
// blocks of a stream, or groups spanning two blocks are lost.
constexpr size_t kDecimation = 3;
constexpr float kFullScale = 32767.0f;

// Written without branches, so that the block loops below vectorise: a NaN
// fails the first comparison and becomes full scale.
inline int16_t pcm16(float value)
{
	const float below = value < 1.0f ? value : 1.0f;
	const float limited = below > -1.0f ? below : -1.0f;
	// The cast drops the fraction, so 0.5 gives 16383, and -1.0 gives -32767.
	return static_cast<int16_t>(limited * kFullScale);
}

PARLANTA_BLOCK_LOOP
void downmix(const float *__restrict left, const float *__restrict right, float *__restrict mono, size_t frames)
{
	for (size_t i = 0; i < frames; ++i)
		mono[i] = (left[i] + right[i]) * 0.5f;
}

PARLANTA_BLOCK_LOOP
void decimate(const float *__restrict mono, int16_t *__restrict out, size_t count)
{
	for (size_t j = 0; j < count; ++j) {
		const float *group = mono + kDecimation * j;
		out[j] = pcm16((group[0] + group[1] + group[2]) / 3.0f);
	}
}

}

int16_t CaptureConverter::toPcm16(float value)
{
	return pcm16(value);
}

size_t CaptureConverter::convert(const float *left, const float *right, uint32_t frames, float carry[kMaxCarry],
				 int32_t &carryCount, int16_t *out)
{
	thread_local float mono_buf[kMaxFrames + kMaxCarry];

	// Both limits keep the copy and the downmix inside mono_buf.
	const size_t carried = static_cast<size_t>(std::clamp<int32_t>(carryCount, 0, kMaxCarry));
	const size_t n = std::min<size_t>(frames, kMaxFrames);
	std::copy(carry, carry + carried, mono_buf);
	downmix(left, right, mono_buf + carried, n);

	const size_t total = carried + n;
	// With 2 carried and 480 new frames, total is 482 and full 480: 160 samples go out and 2 are
	// carried on.
	const size_t full = total - total % kDecimation;
	std::copy(mono_buf + full, mono_buf + total, carry);
	carryCount = static_cast<int32_t>(total - full);

	const size_t count = full / kDecimation;
	decimate(mono_buf, out, count);
	return count;
}
