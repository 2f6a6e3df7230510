// SPDX-License-Identifier: GPL-2.0-or-later
// The audio thread's wake of the client thread: raises that come before the
// wake is taken end in one wake, a raise after it wakes again, a raise while
// disabled waits for the enabling, and what the raising thread stored before
// raising is there for the woken slot.
#include <thread>

#include <QSignalSpy>
#include <QtTest>

#include "session/uplink_wake.h"

namespace {

constexpr int kQuietWaitMs = 100;

}

class TestUplinkWake : public QObject {
	Q_OBJECT

private slots:
	void raisesBeforeTheWakeEndInOneWake();
	void raiseWhileDisabledWakesOnEnabling();
	void raiseFromAnotherThreadHandsOverWhatItStored();
};

void TestUplinkWake::raisesBeforeTheWakeEndInOneWake()
{
	UplinkWake wake(nullptr);
	QVERIFY(wake.isValid());
	wake.setEnabled(true);
	QSignalSpy woken(&wake, &UplinkWake::woken);

	wake.raise();
	wake.raise();
	wake.raise();
	QVERIFY(woken.wait());
	QVERIFY(!woken.wait(kQuietWaitMs));
	QCOMPARE(woken.size(), 1);

	// Taken, the wake is raised again by the next raise.
	wake.raise();
	QVERIFY(woken.wait());
	QCOMPARE(woken.size(), 2);
}

void TestUplinkWake::raiseWhileDisabledWakesOnEnabling()
{
	UplinkWake wake(nullptr);
	QSignalSpy woken(&wake, &UplinkWake::woken);
	wake.raise();
	QVERIFY(!woken.wait(kQuietWaitMs));

	wake.setEnabled(true);
	QVERIFY(woken.wait());
	wake.setEnabled(false);
	wake.raise();
	QVERIFY(!woken.wait(kQuietWaitMs));
	QCOMPARE(woken.size(), 1);
}

void TestUplinkWake::raiseFromAnotherThreadHandsOverWhatItStored()
{
	UplinkWake wake(nullptr);
	wake.setEnabled(true);
	int stored = 0; // plain memory, ordered only by the wake
	int seen = 0;
	connect(&wake, &UplinkWake::woken, &wake, [&] { seen = stored; });
	QSignalSpy woken(&wake, &UplinkWake::woken);

	std::thread producer([&] {
		stored = 42;
		wake.raise();
	});
	QVERIFY(woken.wait());
	producer.join();
	QCOMPARE(seen, 42);
}

QTEST_GUILESS_MAIN(TestUplinkWake)
#include "tst_uplink_wake.moc"
