// SPDX-License-Identifier: GPL-2.0-or-later
// The uplink ring: whole samples only, never overwriting queued bytes, in
// order across the end of its storage, and correct with a real producer
// thread writing while another thread reads.
#include <atomic>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <QtTest>

#include "session/audio_ring_buffer.h"

namespace {

constexpr size_t kCapacity = AudioRingBuffer::kCapacity;

std::vector<uint8_t> pattern(size_t size, uint8_t seed)
{
	std::vector<uint8_t> bytes(size);
	for (size_t i = 0; i < size; ++i)
		bytes[i] = static_cast<uint8_t>(seed + i * 7);
	return bytes;
}

std::vector<uint8_t> drain(AudioRingBuffer &ring)
{
	std::vector<uint8_t> out;
	uint8_t chunk[320];
	while (const size_t n = ring.read(chunk, sizeof(chunk)))
		out.insert(out.end(), chunk, chunk + n);
	return out;
}

}

class TestAudioRingBuffer : public QObject {
	Q_OBJECT

private slots:
	void storesWholeSamplesOnly();
	void fullRingDropsNewestAndKeepsQueued();
	void writeAcrossTheEndReadsBackInOrder();
	void discardDropsEverythingQueued();
	void producerAndConsumerThreadsKeepTheStreamIntact();
};

void TestAudioRingBuffer::storesWholeSamplesOnly()
{
	AudioRingBuffer ring;
	const std::vector<uint8_t> bytes = pattern(5, 1);
	QCOMPARE(ring.write(bytes.data(), 5), size_t(4));
	QCOMPARE(ring.write(bytes.data(), 1), size_t(0));
	QCOMPARE(ring.write(bytes.data(), 0), size_t(0));
	QCOMPARE(ring.available(), size_t(4));
	QCOMPARE(drain(ring), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
}

void TestAudioRingBuffer::fullRingDropsNewestAndKeepsQueued()
{
	AudioRingBuffer ring;
	const std::vector<uint8_t> queued = pattern(kCapacity - 6, 3);
	QCOMPARE(ring.write(queued.data(), queued.size()), queued.size());

	// 6 bytes free: of 4 samples, 3 fit.
	const std::vector<uint8_t> more = pattern(8, 200);
	QCOMPARE(ring.write(more.data(), more.size()), size_t(6));
	QCOMPARE(ring.available(), size_t(kCapacity));
	QCOMPARE(ring.write(more.data(), more.size()), size_t(0));

	uint8_t first[2];
	QCOMPARE(ring.read(first, 2), size_t(2));
	QCOMPARE(ring.write(more.data(), more.size()), size_t(2));

	std::vector<uint8_t> expected(queued.begin() + 2, queued.end());
	expected.insert(expected.end(), more.begin(), more.begin() + 6);
	expected.insert(expected.end(), more.begin(), more.begin() + 2);
	QCOMPARE(drain(ring), expected);
}

void TestAudioRingBuffer::writeAcrossTheEndReadsBackInOrder()
{
	AudioRingBuffer ring;
	const std::vector<uint8_t> filler = pattern(kCapacity - 144, 9);
	QCOMPARE(ring.write(filler.data(), filler.size()), filler.size());
	QCOMPARE(drain(ring), filler);

	// 144 bytes up to the end of the storage, the rest from its start.
	const std::vector<uint8_t> crossing = pattern(1000, 77);
	QCOMPARE(ring.write(crossing.data(), crossing.size()), crossing.size());
	std::vector<uint8_t> out(1000);
	QCOMPARE(ring.read(out.data(), 100), size_t(100));
	QCOMPARE(ring.read(out.data() + 100, 900), size_t(900));
	QCOMPARE(out, crossing);
	QCOMPARE(ring.available(), size_t(0));
}

void TestAudioRingBuffer::discardDropsEverythingQueued()
{
	AudioRingBuffer ring;
	const std::vector<uint8_t> bytes = pattern(700, 5);
	ring.write(bytes.data(), bytes.size());
	ring.discard();
	QCOMPARE(ring.available(), size_t(0));
	ring.write(bytes.data(), 4);
	QCOMPARE(drain(ring), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
}

void TestAudioRingBuffer::producerAndConsumerThreadsKeepTheStreamIntact()
{
	constexpr uint32_t kSamples = 6 * 1024 * 1024; // 12 MiB, many times round the ring
	AudioRingBuffer ring;
	std::atomic<bool> sawFull{false};

	// The producer writes a counting sequence in blocks of varying size and,
	// unlike the capture, retries what did not fit, so every sample must arrive.
	std::thread producer([&] {
		std::mt19937 random(42);
		std::uniform_int_distribution<uint32_t> blockSize(1, 1400);
		std::vector<uint16_t> block;
		uint32_t next = 0;
		while (next < kSamples) {
			const uint32_t count = std::min(blockSize(random), kSamples - next);
			block.resize(count);
			for (uint32_t i = 0; i < count; ++i)
				block[i] = static_cast<uint16_t>(next + i);
			size_t written = 0;
			const size_t bytes = count * sizeof(uint16_t);
			while (written < bytes) {
				const size_t n = ring.write(reinterpret_cast<uint8_t *>(block.data()) + written,
							    bytes - written);
				if (n < bytes - written)
					sawFull = true;
				written += n;
				if (written < bytes)
					std::this_thread::yield();
			}
			next += count;
		}
	});

	uint32_t expected = 0;
	bool intact = true;
	uint16_t chunk[160];
	int reads = 0;
	while (expected < kSamples && intact) {
		const size_t n = ring.read(chunk, sizeof(chunk));
		intact = n % 2 == 0;
		for (size_t i = 0; i < n / 2 && intact; ++i, ++expected)
			intact = chunk[i] == static_cast<uint16_t>(expected);
		// A slow reader now and then lets the ring fill up, until it has been
		// seen full once; bounded, so that a slow producer (under a sanitizer
		// or a loaded machine) still gets there.
		if (++reads % 4096 == 0) {
			const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
			while (!sawFull && std::chrono::steady_clock::now() < until)
				std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
	}
	producer.join();
	QVERIFY2(intact, qPrintable(QStringLiteral("stream broken at sample %1").arg(expected)));
	QCOMPARE(expected, kSamples);
	QCOMPARE(ring.available(), size_t(0));
	QVERIFY(sawFull);
}

QTEST_GUILESS_MAIN(TestAudioRingBuffer)
#include "tst_audio_ring_buffer.moc"
