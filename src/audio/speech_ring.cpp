// SPDX-License-Identifier: GPL-2.0-or-later
#include "audio/speech_ring.h"

#include <algorithm>
#include <cstring>

#include "audio/block_loop.h"

namespace {

// The first storage holds one second at the host's usual rate; each growth
// at least doubles it, so a long clip reallocates only a few times.
constexpr size_t kFirstCapacity = 48000;

// One straight pass without aliasing; popScaled calls it once for each side of the wrap.
PARLANTA_BLOCK_LOOP
void toScaledFloat(const int16_t *__restrict in, float *__restrict out, size_t count, float scale)
{
	for (size_t i = 0; i < count; ++i)
		out[i] = float(in[i]) * scale;
}

}

// Growth is the larger of the need and twice the capacity, cut to the bound: with 48000 held and
// 50000 needed it makes 96000. At the bound nothing larger is made, so the caller must drop
// samples to fit.
std::vector<int16_t> SpeechRing::makeStorage(size_t needed) const
{
	const size_t current = storage.size();
	if (needed <= current || current >= maxSamples)
		return {};
	return std::vector<int16_t>(std::min(maxSamples, std::max({needed, 2 * current, kFirstCapacity})));
}

std::vector<int16_t> SpeechRing::adopt(std::vector<int16_t> larger)
{
	if (count > 0) { // the first storage replaces none
		// The run from head to the storage's end goes first, then the wrapped rest, so the queue
		// lies unbroken from index 0.
		const size_t first = std::min(count, storage.size() - head);
		std::memcpy(larger.data(), storage.data() + head, first * sizeof(int16_t));
		std::memcpy(larger.data() + first, storage.data(), (count - first) * sizeof(int16_t));
	}
	head = 0;
	storage.swap(larger);
	return larger;
}

void SpeechRing::push(const int16_t *samples, size_t samplesCount)
{
	// Before the first storage is adopted the size is 0, and the modulo below would divide by
	// zero.
	if (samplesCount == 0)
		return;
	const size_t tail = (head + count) % storage.size();
	// With capacity 48000, head 40000 and 5000 queued, tail is 45000: of 6000 new samples 3000 fit
	// before the end, 3000 go to the start.
	const size_t first = std::min(samplesCount, storage.size() - tail);
	std::memcpy(storage.data() + tail, samples, first * sizeof(int16_t));
	std::memcpy(storage.data(), samples + first, (samplesCount - first) * sizeof(int16_t));
	count += samplesCount;
}

// At most size() samples may be dropped; more would wrap the unsigned count.
void SpeechRing::drop(size_t samplesCount)
{
	if (samplesCount == 0)
		return;
	head = (head + samplesCount) % storage.size();
	count -= samplesCount;
}

void SpeechRing::popScaled(float *out, size_t samplesCount, float scale)
{
	if (samplesCount == 0)
		return;
	const size_t first = std::min(samplesCount, storage.size() - head);
	toScaledFloat(storage.data() + head, out, first, scale);
	toScaledFloat(storage.data(), out + first, samplesCount - first, scale);
	head = (head + samplesCount) % storage.size();
	count -= samplesCount;
}

void SpeechRing::clear()
{
	// The storage stays, so speech after a flush reuses the grown capacity.
	head = 0;
	count = 0;
}
