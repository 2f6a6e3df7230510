// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/audio_ring_buffer.h"

#include <algorithm>
#include <cstring>

// Moves bytes through a circular store using two positions that only grow; their difference is the
// number of bytes queued, so full and empty need no separate flag. A position is masked only when
// the store is touched: 262150 lands on index 6.
static_assert((AudioRingBuffer::kCapacity & (AudioRingBuffer::kCapacity - 1)) == 0,
	      "the ring wraps positions with a mask");

namespace {

constexpr size_t kEvenMask = ~size_t(1);

}

AudioRingBuffer::AudioRingBuffer() : storage(new uint8_t[kCapacity]()) {}

size_t AudioRingBuffer::write(const void *bytes, size_t size)
{
	const uint64_t write = writePos.load(std::memory_order_relaxed);
	const uint64_t read = readPos.load(std::memory_order_acquire);
	const uint64_t freeBytes = capacity - (write - read);
	// Clearing the lowest bit keeps a 16-bit sample from being split: with 101 bytes offered and
	// room for them, 100 are stored.
	const size_t stored = static_cast<size_t>(std::min<uint64_t>(size, freeBytes)) & kEvenMask;
	if (stored == 0)
		return 0;
	copyIn(write, static_cast<const uint8_t *>(bytes), stored);
	writePos.store(write + stored, std::memory_order_release);
	return stored;
}

size_t AudioRingBuffer::read(void *out, size_t maxSize)
{
	const uint64_t read = readPos.load(std::memory_order_relaxed);
	// Pairs with the release store in write(), so the bytes counted here are already in the store.
	const uint64_t write = writePos.load(std::memory_order_acquire);
	const size_t taken = static_cast<size_t>(std::min<uint64_t>(maxSize, write - read));
	if (taken == 0)
		return 0;
	copyOut(read, static_cast<uint8_t *>(out), taken);
	readPos.store(read + taken, std::memory_order_release);
	return taken;
}

size_t AudioRingBuffer::available() const
{
	return static_cast<size_t>(writePos.load(std::memory_order_acquire) - readPos.load(std::memory_order_relaxed));
}

void AudioRingBuffer::discard()
{
	// Bytes the producer adds after this load stay queued.
	readPos.store(writePos.load(std::memory_order_acquire), std::memory_order_release);
}

void AudioRingBuffer::copyIn(uint64_t position, const uint8_t *bytes, size_t size)
{
	const size_t start = static_cast<size_t>(position & mask);
	// Ten bytes at index 262140 split into 4 up to the end and 6 from index 0; without a wrap the
	// second copy is empty.
	const size_t first = std::min<size_t>(size, capacity - start);
	std::memcpy(storage.get() + start, bytes, first);
	std::memcpy(storage.get(), bytes + first, size - first);
}

void AudioRingBuffer::copyOut(uint64_t position, uint8_t *out, size_t size) const
{
	const size_t start = static_cast<size_t>(position & mask);
	const size_t first = std::min<size_t>(size, capacity - start);
	std::memcpy(out, storage.get() + start, first);
	std::memcpy(out + first, storage.get(), size - first);
}
