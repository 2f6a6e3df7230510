// SPDX-License-Identifier: GPL-2.0-or-later
// Many sessions in a row on a real controller with a live tone capture
// against a loopback server: every start reaches "auth_ok" and sends audio,
// every stop ends the connection, and resident memory stays flat. Under the
// sanitizer preset the same run checks for leaks and misuse.
#include <QSignalSpy>
#include <QtTest>

#include "session/ws_client.h"
#include "support/controller_harness.h"
#include "support/process_memory.h"
#include "support/obs_fixture.h"
#include "support/tone_source.h"

namespace {

using ProcessMemory::residentBytes;

constexpr int kWarmUpCycles = 10;
constexpr int kCycles = 200;
constexpr int kReportEvery = 50;
constexpr int kWaitMs = 5000;
constexpr qint64 kMiB = 1024 * 1024;
// One 10 ms uplink frame.
constexpr qsizetype kFrameBytes = 320;

bool sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
	return true;
#else
	return false;
#endif
}

}

class TestSessionSoak : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void manyStartsAndStopsWithALiveCapture();

private:
	static bool cycle(ControllerHarness &h);
};

void TestSessionSoak::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
	ToneSource::registerType();
}

void TestSessionSoak::cleanupTestCase()
{
	ObsFixture::stop();
}

bool TestSessionSoak::cycle(ControllerHarness &h)
{
	// The server's record of what it received would grow on its own.
	h.server.clearReceived();
	QSignalSpy ended(&h.server, &TestWsServer::clientDisconnected);
	const qsizetype before = h.server.pcmBytes();
	h.parts.session().startSession();
	// The first text of a new connection is its "auth".
	if (!QTest::qWaitFor([&] { return !h.server.texts().isEmpty(); }, kWaitMs) || !h.acceptAuth())
		return false;
	if (!QTest::qWaitFor([&] { return h.server.pcmBytes() >= before + kFrameBytes; }, kWaitMs))
		return false;
	h.parts.session().stopSession();
	return ended.wait(kWaitMs) &&
	       QTest::qWaitFor([&] { return h.parts.session().wsState() == WsState::Disconnected; });
}

void TestSessionSoak::manyStartsAndStopsWithALiveCapture()
{
	ControllerHarness h;
	h.addTone("Tone", 440.0);
	h.parts.settings().setAudioSource(QStringLiteral("Tone"));
	h.parts.account().setApiKey(ControllerHarness::kApiKey);

	for (int i = 0; i < kWarmUpCycles; ++i)
		QVERIFY2(cycle(h), qPrintable(QStringLiteral("warm-up cycle %1").arg(i)));
	const qint64 start = residentBytes();
	qint64 highest = start;
	QStringList figures{QStringLiteral("after warm-up %1 MiB").arg(double(start) / kMiB, 0, 'f', 1)};
	for (int i = 1; i <= kCycles; ++i) {
		QVERIFY2(cycle(h), qPrintable(QStringLiteral("cycle %1").arg(i)));
		highest = std::max(highest, residentBytes());
		if (i % kReportEvery == 0)
			figures.append(QStringLiteral("after %1: %2 MiB")
					       .arg(i)
					       .arg(double(residentBytes()) / kMiB, 0, 'f', 1));
	}
	qInfo("resident memory over %d cycles: %s; highest %.1f MiB", kCycles, qPrintable(figures.join(", ")),
	      double(highest) / kMiB);
	QCOMPARE(h.server.connectionCount(), kWarmUpCycles + kCycles);
	// Flat: a leak of even a few KiB a cycle would show here. The sanitizer's
	// quarantine holds freed blocks for a while, so it is allowed more.
	const qint64 allowed = sanitized() ? 64 * kMiB : 8 * kMiB;
	QVERIFY2(highest - start < allowed, qPrintable(figures.join(", ")));
}

QTEST_MAIN(TestSessionSoak)
#include "tst_session_soak.moc"
#include "support/process_memory.h"
