// SPDX-License-Identifier: GPL-2.0-or-later
// The local pipeline's languages and the fetching of their models, through
// the service's command line; the service is a stand-in with its lines
// (stand_in_service.py).
#include <QSignalSpy>
#include <QtTest>

#include "core/local_models.h"

namespace {

const QString kStandIn = QStringLiteral(PARLANTA_SOURCE_DIR "/tests/core/stand_in_service.py");
constexpr int kWaitMs = 10000;
constexpr qint64 kBothFiles = 270'000'000;

}

class TestLocalModels : public QObject {
	Q_OBJECT

private slots:
	void listsEachLanguageWithItsEngines();
	void failuresAreToldPlainly_data();
	void failuresAreToldPlainly();
	void prepareReportsProgressAndWhatIsMissing_data();
	void prepareReportsProgressAndWhatIsMissing();
	void prepareCanBeCancelled();
};

void TestLocalModels::listsEachLanguageWithItsEngines()
{
	// Must be set before the program is started, because a child takes its environment at its
	// start.
	qputenv("STAND_IN_SERVICE_MODE", "listen");
	LocalModels models;
	models.setProgram(kStandIn);
	// A spy records only what is emitted after its creation, so it has to exist before list() is
	// called.
	QSignalSpy listed(&models, &LocalModels::listed);
	models.list(QString());
	QVERIFY(listed.wait(kWaitMs));
	QVERIFY(models.hasList());
	const LocalLanguages languages = models.languages();
	// The entries are checked by position, so the order in which the service lists them matters as
	// well.
	QCOMPARE(languages.size(), 4);
	QCOMPARE(languages.at(0).code, QStringLiteral("en"));
	QCOMPARE(languages.at(0).voiceQuality(), LocalLanguage::Voice::Neural);
	QCOMPARE(languages.at(1).translation, QStringLiteral("t5"));
	QCOMPARE(languages.at(1).voiceQuality(), LocalLanguage::Voice::Basic);
	// Recognition and translation are independent: this language has no recognition engine and can
	// still be translated into.
	QCOMPARE(languages.at(2).recognition, QStringLiteral("none"));
	QVERIFY(languages.at(2).translatable());
	QVERIFY(!languages.at(3).translatable());
}

void TestLocalModels::failuresAreToldPlainly_data()
{
	QTest::addColumn<QString>("program");
	QTest::addColumn<bool>("preparing");
	QTest::addColumn<QString>("told");
	const QString missing = QStringLiteral("/nonexistent/parlanta-devservice");
	QTest::newRow("list: not installed") << missing << false << QStringLiteral("not installed");
	QTest::newRow("list: option unknown") << kStandIn << false << QStringLiteral("does not know the option");
	QTest::newRow("prepare: not installed") << missing << true << QStringLiteral("not installed");
	QTest::newRow("prepare: option unknown") << kStandIn << true << QStringLiteral("does not know the option");
}

void TestLocalModels::failuresAreToldPlainly()
{
	QFETCH(QString, program);
	QFETCH(bool, preparing);
	QFETCH(QString, told);
	qputenv("STAND_IN_SERVICE_MODE", "refuse");
	LocalModels models;
	models.setProgram(program);
	// Both requests share one test body; only the failure signal and the call differ between them.
	QSignalSpy failed(&models, preparing ? &LocalModels::prepareFailed : &LocalModels::listFailed);
	if (preparing)
		models.prepare({QStringLiteral("en"), QStringLiteral("es")}, QString());
	else
		models.list(QString());
	// Counts emissions instead of calling wait(), which would miss a failure already signalled
	// inside list() or prepare().
	QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kWaitMs);
	QVERIFY2(failed.at(0).at(0).toString().contains(told), qPrintable(failed.at(0).at(0).toString()));
	QVERIFY(!models.isPreparing());
	QVERIFY(!models.hasList());
}

void TestLocalModels::prepareReportsProgressAndWhatIsMissing_data()
{
	QTest::addColumn<QByteArray>("mode");
	QTest::addColumn<qint64>("lastTotal");
	QTest::addColumn<int>("missingCount");
	QTest::newRow("online") << QByteArray("listen") << kBothFiles << 0;
	// The unreachable model is left out of the total: 30'000'000 instead of 270'000'000, with one
	// entry in the missing list.
	QTest::newRow("offline") << QByteArray("offline") << qint64(30'000'000) << 1;
}

void TestLocalModels::prepareReportsProgressAndWhatIsMissing()
{
	QFETCH(QByteArray, mode);
	QFETCH(qint64, lastTotal);
	QFETCH(int, missingCount);
	qputenv("STAND_IN_SERVICE_MODE", mode);
	LocalModels models;
	models.setProgram(kStandIn);
	QSignalSpy progress(&models, &LocalModels::progress);
	QSignalSpy prepared(&models, &LocalModels::prepared);
	models.prepare({QStringLiteral("en"), QStringLiteral("es")}, QString());
	// The state changes inside prepare() itself, before the event loop has delivered anything from
	// the service.
	QVERIFY(models.isPreparing());
	QTRY_COMPARE_WITH_TIMEOUT(prepared.count(), 1, kWaitMs);
	QVERIFY(!models.isPreparing());
	QVERIFY(progress.count() > 1);
	// Starts below zero so that a first report of 0 bytes passes the comparison.
	qint64 received = -1;
	for (const QList<QVariant> &arguments : progress) {
		// Never backwards, never past the total.
		QVERIFY(arguments.at(0).toLongLong() >= received);
		received = arguments.at(0).toLongLong();
		// Compared with the total of the same report, not with the final one.
		QVERIFY(received <= arguments.at(1).toLongLong());
	}
	QCOMPARE(progress.last().at(1).toLongLong(), lastTotal);
	// The last report must have reached its total, even offline, where one model is missing.
	QCOMPARE(progress.last().at(0).toLongLong(), lastTotal);
	const QStringList missing = prepared.at(0).at(0).toStringList();
	QCOMPARE(missing.size(), missingCount);
	if (missingCount)
		QVERIFY(missing.first().startsWith(QStringLiteral("google-t5/t5-small: cannot reach")));
}

void TestLocalModels::prepareCanBeCancelled()
{
	qputenv("STAND_IN_SERVICE_MODE", "slow");
	LocalModels models;
	models.setProgram(kStandIn);
	QSignalSpy progress(&models, &LocalModels::progress);
	QSignalSpy cancelled(&models, &LocalModels::prepareCancelled);
	QSignalSpy prepared(&models, &LocalModels::prepared);
	models.prepare({QStringLiteral("en")}, QString());
	// Waits for a first report so that cancel() meets a fetch that is under way. The slow mode
	// leaves time for that.
	QVERIFY(progress.wait(kWaitMs));
	models.cancel();
	QTRY_COMPARE_WITH_TIMEOUT(cancelled.count(), 1, kWaitMs);
	// A cancelled preparation ends with its own signal and must not also be reported as prepared.
	QCOMPARE(prepared.count(), 0);
	QVERIFY(!models.isPreparing());
}

// Creates a QCoreApplication: the tests need an event loop for signals and the child process, but
// no display.
QTEST_GUILESS_MAIN(TestLocalModels)
#include "tst_local_models.moc"
