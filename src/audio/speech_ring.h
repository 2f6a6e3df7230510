// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A dubbed output's queue of resampled speech, as 16-bit samples in a ring
// whose storage grows with the speech actually queued, up to a bound. The
// owner locks around every call except makeStorage; the storage is made and
// freed by the caller outside its lock, so a thread that only reads and pops
// never allocates or waits for an allocation.
class SpeechRing {
public:
	explicit SpeechRing(size_t maxSamples) : maxSamples(maxSamples) {}

	size_t size() const { return count; }
	size_t capacity() const { return storage.size(); }

	// Storage that holds `needed` samples (at most the bound), or none when the
	// present one does; made without the lock. Only the thread that pushes
	// changes the capacity, so it may read it unlocked.
	std::vector<int16_t> makeStorage(size_t needed) const;
	// Moves the queued samples into `larger` and keeps it; returns the old
	// storage, for the caller to free after unlocking.
	std::vector<int16_t> adopt(std::vector<int16_t> larger);

	// Appends `samples`, which must fit within the capacity.
	void push(const int16_t *samples, size_t samplesCount);
	void drop(size_t samplesCount);
	// Takes the oldest samples as floats, each multiplied by `scale`.
	void popScaled(float *out, size_t samplesCount, float scale);
	void clear();

private:
	const size_t maxSamples;
	std::vector<int16_t> storage;
	size_t head = 0;
	size_t count = 0;
};
