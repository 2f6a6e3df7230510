// SPDX-License-Identifier: GPL-2.0-or-later
// The uplink as the service receives it: even frames of at most 320 bytes,
// the backlog drained on each wake, nothing sent before "auth_ok" and nothing
// of what was queued before it, newest audio dropped when the ring is full,
// and an intact stream from a real producer thread.
#include <thread>
#include <vector>

#include <QSignalSpy>
#include <QtTest>

#include "session/audio_ring_buffer.h"
#include "support/client_harness.h"
#include "support/log_capture.h"

namespace {

constexpr int kQuietWaitMs = 150; // far longer than a wake takes to send what is queued

std::vector<short> counting(size_t count, short first = 0)
{
	std::vector<short> samples(count);
	for (size_t i = 0; i < count; ++i)
		samples[i] = static_cast<short>(first + i);
	return samples;
}

std::vector<short> constant(size_t count, short value)
{
	return std::vector<short>(count, value);
}

std::vector<short> samplesOf(const QByteArray &pcm)
{
	const auto *first = reinterpret_cast<const short *>(pcm.constData());
	const std::vector<short> samples(first, first + pcm.size() / 2);
	return samples;
}

QList<qsizetype> frameSizes(const TestWsServer &server)
{
	QList<qsizetype> sizes;
	for (const QByteArray &frame : server.frames())
		sizes.append(frame.size());
	return sizes;
}

}

class TestWsClientUplink : public QObject {
	Q_OBJECT

private slots:
	void initTestCase() { qRegisterMetaType<WsState>("WsState"); }
	void backlogIsSentInFramesOfAtMost320Bytes_data();
	void backlogIsSentInFramesOfAtMost320Bytes();
	void audioQueuedBeforeAuthOkIsDiscarded();
	void fullRingDropsNewestAudio();
	void dropsBeforeAuthAreReportedAtAuth();
	void producerThreadStreamArrivesIntact();
};

void TestWsClientUplink::backlogIsSentInFramesOfAtMost320Bytes_data()
{
	QTest::addColumn<int>("samples");
	QTest::addColumn<QList<qsizetype>>("frames");

	QTest::newRow("nothing") << 0 << QList<qsizetype>();
	QTest::newRow("one sample") << 1 << QList<qsizetype>{2};
	QTest::newRow("10 ms") << 160 << QList<qsizetype>{320};
	QTest::newRow("10 ms and a sample") << 161 << QList<qsizetype>{320, 2};
	QTest::newRow("700 bytes") << 350 << QList<qsizetype>{320, 320, 60};
	QTest::newRow("one captured block") << 341 << QList<qsizetype>{320, 320, 42};
}

void TestWsClientUplink::backlogIsSentInFramesOfAtMost320Bytes()
{
	QFETCH(int, samples);
	QFETCH(QList<qsizetype>, frames);
	ClientHarness h;
	QVERIFY(h.authenticate());
	LogCapture log;

	const std::vector<short> audio = counting(samples, 100);
	h.client.enqueueAudio(audio.data(), audio.size());
	if (frames.isEmpty()) {
		QSignalSpy received(&h.server, &TestWsServer::binaryReceived);
		QVERIFY(!received.wait(kQuietWaitMs));
	}
	QTRY_COMPARE(frameSizes(h.server), frames);
	QCOMPARE(samplesOf(h.server.pcm()), audio);
	QVERIFY(log.lines().isEmpty());
}

void TestWsClientUplink::audioQueuedBeforeAuthOkIsDiscarded()
{
	ClientHarness h;
	QSignalSpy received(&h.server, &TestWsServer::binaryReceived);
	h.connect();
	QVERIFY(h.waitForAuth());
	const std::vector<short> stale = constant(500, 111);
	h.client.enqueueAudio(stale.data(), stale.size());
	QVERIFY(!received.wait(kQuietWaitMs)); // Authenticating: nothing is sent

	QVERIFY(h.acceptAuth());
	const std::vector<short> fresh = constant(160, 222);
	h.client.enqueueAudio(fresh.data(), fresh.size());
	QTRY_COMPARE(h.server.pcmBytes(), qsizetype(320));
	QCOMPARE(samplesOf(h.server.pcm()), fresh);

	// While reconnecting nothing drains either; the next "auth_ok" discards it.
	h.server.abortClient();
	QTRY_COMPARE(h.client.currentState(), WsState::Reconnecting);
	const std::vector<short> duringDrop = constant(800, 333);
	h.client.enqueueAudio(duringDrop.data(), duringDrop.size());
	QVERIFY(h.waitForAuth());
	QVERIFY(!received.wait(kQuietWaitMs));
	QVERIFY(h.acceptAuth());
	const std::vector<short> after = constant(160, 444);
	h.client.enqueueAudio(after.data(), after.size());
	QTRY_COMPARE(h.server.pcmBytes(), qsizetype(640));
	QCOMPARE(samplesOf(h.server.pcm().mid(320)), after);
	h.client.disconnectFromServer();
}

void TestWsClientUplink::fullRingDropsNewestAudio()
{
	ClientHarness h;
	QVERIFY(h.authenticate());
	LogCapture log;

	// Filled to 6 bytes short of full in one go (no tick can run in between),
	// then 4 more samples: 3 fit, the newest is dropped.
	const size_t fill = AudioRingBuffer::kCapacity / 2 - 3;
	const std::vector<short> queued = counting(fill);
	h.client.enqueueAudio(queued.data(), queued.size());
	const std::vector<short> more{9001, 9002, 9003, 9004};
	h.client.enqueueAudio(more.data(), more.size());

	QTRY_COMPARE(h.server.pcmBytes(), qsizetype(AudioRingBuffer::kCapacity));
	std::vector<short> expected = queued;
	expected.insert(expected.end(), more.begin(), more.begin() + 3);
	QCOMPARE(samplesOf(h.server.pcm()), expected);
	const QList<qsizetype> sizes = frameSizes(h.server);
	QCOMPARE(sizes.size(), qsizetype(AudioRingBuffer::kCapacity / 320 + 1));
	QCOMPARE(sizes.count(320), sizes.size() - 1);
	QCOMPARE(sizes.last(), qsizetype(AudioRingBuffer::kCapacity % 320));
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: ring buffer full, dropped 2 of 8 bytes")), 1);
	QCOMPARE(log.count(QStringLiteral("ring buffer full")), 1);

	// Drained, the ring takes audio again.
	h.server.clearReceived();
	h.client.enqueueAudio(more.data(), more.size());
	QTRY_COMPARE(h.server.pcmBytes(), qsizetype(8));
	h.client.disconnectFromServer();
}

void TestWsClientUplink::dropsBeforeAuthAreReportedAtAuth()
{
	ClientHarness h;
	LogCapture log;
	h.connect();
	QVERIFY(h.waitForAuth());
	// Full before the session is authenticated: a second full ring is refused whole.
	const std::vector<short> block = constant(AudioRingBuffer::kCapacity / 2, 5);
	h.client.enqueueAudio(block.data(), block.size());
	h.client.enqueueAudio(block.data(), 100);
	h.client.enqueueAudio(block.data(), 50);
	QVERIFY(!log.contains(QStringLiteral("ring buffer full")));

	QVERIFY(h.acceptAuth());
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: ring buffer full, dropped 300 of 300 bytes")), 1);
	QSignalSpy received(&h.server, &TestWsServer::binaryReceived);
	QVERIFY(!received.wait(kQuietWaitMs));
	h.client.disconnectFromServer();
}

void TestWsClientUplink::producerThreadStreamArrivesIntact()
{
	ClientHarness h;
	QVERIFY(h.authenticate());

	// Blocks as the capture makes them, about four times faster than real time.
	constexpr int kBlocks = 400;
	const size_t blockSamples[] = {341, 341, 342};
	size_t total = 0;
	for (int i = 0; i < kBlocks; ++i)
		total += blockSamples[i % 3];
	std::thread producer([&] {
		short next = 0;
		for (int i = 0; i < kBlocks; ++i) {
			const std::vector<short> block = counting(blockSamples[i % 3], next);
			next = static_cast<short>(next + block.size());
			h.client.enqueueAudio(block.data(), block.size());
			std::this_thread::sleep_for(std::chrono::milliseconds(5));
		}
	});
	QTRY_COMPARE_WITH_TIMEOUT(h.server.pcmBytes(), qsizetype(total * 2), 20000);
	producer.join();

	QCOMPARE(samplesOf(h.server.pcm()), counting(total));
	for (qsizetype size : frameSizes(h.server))
		QVERIFY(size > 0 && size <= 320 && size % 2 == 0);
	h.client.disconnectFromServer();
}

QTEST_GUILESS_MAIN(TestWsClientUplink)
#include "tst_wsclient_uplink.moc"
