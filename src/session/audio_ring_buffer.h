// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Fixed-size byte ring between exactly one producer thread and one consumer
// thread, without locks: each side moves only its own position and publishes
// it with release ordering after touching the bytes. Positions count bytes
// ever written or read; the filled part is always a whole number of 16-bit
// samples.
class AudioRingBuffer {
public:
	static constexpr uint64_t kCapacity = 262144; // about 8.2 s of 16 kHz mono 16-bit audio

	AudioRingBuffer();

	// Producer: stores as much of bytes as fits, rounded down to whole samples,
	// and returns the number stored. Never overwrites queued bytes.
	size_t write(const void *bytes, size_t size);

	// Consumer: moves up to maxSize queued bytes into out and returns how many.
	size_t read(void *out, size_t maxSize);
	// Consumer: bytes queued now.
	size_t available() const;
	// Consumer: drops everything queued so far.
	void discard();

private:
	void copyIn(uint64_t position, const uint8_t *bytes, size_t size);
	void copyOut(uint64_t position, uint8_t *out, size_t size) const;

	const uint64_t capacity = kCapacity;
	const uint64_t mask = kCapacity - 1;
	std::unique_ptr<uint8_t[]> storage;
	std::atomic<uint64_t> writePos{0};
	std::atomic<uint64_t> readPos{0};
};
