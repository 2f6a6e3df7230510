// SPDX-License-Identifier: GPL-2.0-or-later
// The queue in front of an engine the sessions share: one job at a time, the
// sessions served in turn, a session that has gone dropped from it.
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "pipeline/fair_queue.h"

class TestFairQueue : public QObject {
	Q_OBJECT

private slots:
	void servesTheSessionsInTurn_data();
	void servesTheSessionsInTurn();
	void forgetsASessionThatHasGone();
};

void TestFairQueue::servesTheSessionsInTurn_data()
{
	QTest::addColumn<QStringList>("submitted"); // "SESSION:JOB", in the order they come
	QTest::addColumn<QStringList>("served");
	QTest::newRow("one session, in its order")
		<< QStringList{"1:a", "1:b", "1:c"} << QStringList{"1:a", "1:b", "1:c"};
	QTest::newRow("a busy session does not hold back a quiet one")
		<< QStringList{"1:a", "1:b", "1:c", "1:d", "2:a"} << QStringList{"1:a", "2:a", "1:b", "1:c", "1:d"};
	QTest::newRow("three sessions in turn")
		<< QStringList{"1:a", "1:b", "2:a", "2:b", "3:a"} << QStringList{"1:a", "2:a", "3:a", "1:b", "2:b"};
}

// Each job takes a while, as a translation does; the next starts only after it.
void TestFairQueue::servesTheSessionsInTurn()
{
	QFETCH(QStringList, submitted);
	QFETCH(QStringList, served);
	FairQueue queue;
	QStringList order;
	int running = 0;
	int mostAtOnce = 0;
	for (const QString &job : submitted) {
		const int session = job.section(':', 0, 0).toInt();
		queue.submit(session, [&, job](const FairQueue::Finished &finished) {
			order.append(job);
			mostAtOnce = std::max(mostAtOnce, ++running);
			QTimer::singleShot(5, [&running, finished] {
				--running;
				finished();
			});
		});
	}
	QTRY_COMPARE(order.size(), served.size());
	QCOMPARE(order, served);
	QCOMPARE(mostAtOnce, 1);
	QTRY_COMPARE(running, 0);
	QCOMPARE(queue.waiting(), 0);
}

void TestFairQueue::forgetsASessionThatHasGone()
{
	FairQueue queue;
	QStringList order;
	for (const QString &job :
	     {QStringLiteral("1:a"), QStringLiteral("2:a"), QStringLiteral("1:b"), QStringLiteral("2:b")}) {
		queue.submit(job.section(':', 0, 0).toInt(), [&order, job](const FairQueue::Finished &finished) {
			order.append(job);
			QTimer::singleShot(5, finished);
		});
	}
	queue.forget(2);
	QTRY_COMPARE(order, (QStringList{"1:a", "1:b"}));
	QTest::qWait(30);
	QCOMPARE(order, (QStringList{"1:a", "1:b"}));
}

QTEST_GUILESS_MAIN(TestFairQueue)
#include "tst_fair_queue.moc"
