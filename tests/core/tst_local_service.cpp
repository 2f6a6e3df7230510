// SPDX-License-Identifier: GPL-2.0-or-later
// The local service as a child process: how it is started (its key, its
// priority, its line), each way a start fails, how it ends, and its restart
// after a crash. The child is a stand-in with the service's command line and
// its listening line (stand_in_service.py); the session over it is tested
// with the controller (tst_local_session).
#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "core/local_service.h"

namespace {

const QString kStandIn = QStringLiteral(PARLANTA_SOURCE_DIR "/tests/core/stand_in_service.py");
constexpr const char *kModeVariable = "STAND_IN_SERVICE_MODE";
constexpr const char *kParentMode = "--stand-in-parent";
constexpr int kReadyWaitMs = 10000;
constexpr int kShortStartTimeoutMs = 1500;
// Scheduling on a busy machine; the bounds themselves come from the class.
constexpr int kToleranceMs = 2500;

QByteArray procFile(qint64 pid, const char *name)
{
	QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gone, or a zombie that nothing runs in any more.
bool processGone(qint64 pid)
{
	const QByteArray stat = procFile(pid, "stat");
	if (stat.isEmpty())
		return true;
	const qsizetype close = stat.lastIndexOf(')');
	return close >= 0 && stat.mid(close + 2, 1) == "Z";
}

int niceOf(qint64 pid)
{
	const QByteArray stat = procFile(pid, "stat");
	const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
	// Field 19 of stat, counted from the state (field 3).
	return fields.value(19 - 3).toInt();
}

LocalService::Options threads(int count)
{
	LocalService::Options options;
	options.threads = count;
	return options;
}

// The child's mode for the next start; the child inherits the test's environment.
void setMode(const char *mode)
{
	qputenv(kModeVariable, mode);
}

// Run as a separate parent: starts the service, prints the child's pid and waits to be killed.
int runAsParent(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	LocalService service;
	service.setProgram(kStandIn);
	QObject::connect(&service, &LocalService::ready, [&service] {
		printf("child %lld\n", service.processId());
		fflush(stdout);
	});
	service.start(threads(1));
	return app.exec();
}

}

class TestLocalService : public QObject {
	Q_OBJECT

private slots:
	void init();
	void keyReachesTheServiceOnlyThroughItsEnvironment();
	void runsBelowTheHostsPriority();
	void progressLinesKeepItsStartAlive();
	void serviceWithoutAThreadCountStillStarts();
	void failedStartIsToldPlainly_data();
	void failedStartIsToldPlainly();
	void stopEndsIt_data();
	void stopEndsIt();
	void crashIsToldAndItStartsAgainOnItsPort();
	void restartFindsAnotherPortWhenItsOwnIsTaken();
	void endsWhenItsParentDies();
};

void TestLocalService::init()
{
	setMode("listen");
}

void TestLocalService::keyReachesTheServiceOnlyThroughItsEnvironment()
{
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	service.start(threads(3));
	QVERIFY(ready.wait(kReadyWaitMs));
	const QString url = ready.at(0).at(0).toString();
	const QString key = ready.at(0).at(1).toString();
	QVERIFY2(QRegularExpression(QStringLiteral("^ws://127\\.0\\.0\\.1:\\d+/ws/audio-pipeline$"))
			 .match(url)
			 .hasMatch(),
		 qPrintable(url));
	QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch(), qPrintable(key));

	const qint64 pid = service.processId();
	const QList<QByteArray> environment = procFile(pid, "environ").split('\0');
	QVERIFY(environment.contains("PARLANTA_DEVSERVICE_KEY=" + key.toLatin1()));
	const QByteArray commandLine = procFile(pid, "cmdline");
	QVERIFY(!commandLine.isEmpty());
	QVERIFY(!commandLine.contains(key.toLatin1()));
	const QList<QByteArray> arguments = commandLine.split('\0');
	QVERIFY(arguments.contains("--live"));
	QCOMPARE(arguments.value(arguments.indexOf("--port") + 1), QByteArray("0"));
	QCOMPARE(arguments.value(arguments.indexOf("--threads") + 1), QByteArray("3"));

	// Every start has a key of its own.
	service.stop();
	QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), LocalService::kStopTimeoutMs + kToleranceMs);
	service.start(threads(3));
	QVERIFY(ready.wait(kReadyWaitMs));
	QVERIFY(ready.at(1).at(1).toString() != key);
}

void TestLocalService::runsBelowTheHostsPriority()
{
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	service.start(threads(1));
	QVERIFY(ready.wait(kReadyWaitMs));
	const int own = getpriority(PRIO_PROCESS, 0);
	QCOMPARE(niceOf(service.processId()), qMin(own + LocalService::kNiceIncrement, 19));
}

void TestLocalService::progressLinesKeepItsStartAlive()
{
	// Two seconds of progress lines, each well within a start timeout of one second.
	setMode("progress");
	LocalService service;
	service.setProgram(kStandIn);
	service.setStartTimeout(1000);
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy failed(&service, &LocalService::failed);
	QSignalSpy fetching(&service, &LocalService::fetching);
	service.start(threads(1));
	QVERIFY(ready.wait(kReadyWaitMs));
	QCOMPARE(failed.count(), 0);
	// Each progress line is told, with the sizes the service gave.
	QCOMPARE(fetching.count(), 5);
	QCOMPARE(fetching.last().at(0).toLongLong(), 40'000'000);
	QCOMPARE(fetching.last().at(1).toLongLong(), 40'000'000);
}

void TestLocalService::serviceWithoutAThreadCountStillStarts()
{
	setMode("refuse");
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy failed(&service, &LocalService::failed);
	service.start(threads(2));
	QVERIFY(ready.wait(kReadyWaitMs));
	QCOMPARE(failed.count(), 0);
	QVERIFY(!procFile(service.processId(), "cmdline").split('\0').contains("--threads"));
}

void TestLocalService::failedStartIsToldPlainly_data()
{
	QTest::addColumn<QString>("program");
	QTest::addColumn<QByteArray>("mode");
	QTest::addColumn<bool>("portTaken");
	QTest::addColumn<QString>("told");
	QTest::addColumn<int>("withinMs");

	QTest::newRow("executable missing")
		<< QStringLiteral("/nonexistent/parlanta-devservice") << QByteArray("listen") << false
		<< QStringLiteral("The local service is not installed") << 0;
	QTest::newRow("never prints its line")
		<< kStandIn << QByteArray("silent") << false << QStringLiteral("did not start listening within 1.5 s")
		<< kShortStartTimeoutMs;
	QTest::newRow("an option it does not know")
		<< kStandIn << QByteArray("refuse") << false << QStringLiteral("refused its command line (") << 0;
	QTest::newRow("port taken")
		<< kStandIn << QByteArray("listen") << true << QStringLiteral("cannot listen on port") << 0;
	QTest::newRow("offline, a model missing")
		<< kStandIn << QByteArray("missing") << false
		<< QStringLiteral(
			   "could not fetch its models (is this computer offline?): onnx-community/whisper-base: "
			   "cannot reach")
		<< 0;
}

void TestLocalService::failedStartIsToldPlainly()
{
	QFETCH(QString, program);
	QFETCH(QByteArray, mode);
	QFETCH(bool, portTaken);
	QFETCH(QString, told);
	QFETCH(int, withinMs);
	setMode(mode.constData());
	QTcpServer taken;
	QVERIFY(taken.listen(QHostAddress::LocalHost));

	LocalService service;
	service.setProgram(program);
	service.setStartTimeout(kShortStartTimeoutMs);
	if (portTaken)
		service.setPort(taken.serverPort());
	LocalService::Options options = threads(1);
	// A folder of models matters: without its option the service would not use it.
	options.modelFolder = QStringLiteral("/srv/models");
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy failed(&service, &LocalService::failed);
	QElapsedTimer clock;
	clock.start();
	service.start(options);
	const qint64 pid = service.processId();
	QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, kReadyWaitMs);
	// A coarse timer may fire up to 5 % early.
	QVERIFY(clock.elapsed() >= withinMs * 95 / 100);
	QVERIFY(clock.elapsed() <= withinMs + kToleranceMs);
	QVERIFY2(failed.at(0).at(0).toString().contains(told), qPrintable(failed.at(0).at(0).toString()));
	QCOMPARE(ready.count(), 0);
	QVERIFY(!service.isActive());
	if (pid > 0)
		QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), LocalService::kStopTimeoutMs + kToleranceMs);
	// It is told once: nothing more follows from the ended child.
	QTest::qWait(300);
	QCOMPARE(failed.count(), 1);
}

void TestLocalService::stopEndsIt_data()
{
	QTest::addColumn<QByteArray>("mode");
	QTest::addColumn<int>("withinMs");
	QTest::newRow("ends on SIGTERM") << QByteArray("listen") << 0;
	QTest::newRow("ignores SIGTERM: killed after the bound") << QByteArray("deaf") << LocalService::kStopTimeoutMs;
}

void TestLocalService::stopEndsIt()
{
	QFETCH(QByteArray, mode);
	QFETCH(int, withinMs);
	setMode(mode.constData());
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy crashed(&service, &LocalService::crashed);
	service.start(threads(1));
	QVERIFY(ready.wait(kReadyWaitMs));
	const qint64 pid = service.processId();
	QElapsedTimer clock;
	clock.start();
	service.stop();
	QVERIFY(!service.isActive());
	QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), withinMs + kToleranceMs);
	QVERIFY(clock.elapsed() >= withinMs * 95 / 100);
	QCOMPARE(crashed.count(), 0);
}

void TestLocalService::crashIsToldAndItStartsAgainOnItsPort()
{
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy crashed(&service, &LocalService::crashed);
	service.start(threads(1));
	QVERIFY(ready.wait(kReadyWaitMs));
	const qint64 first = service.processId();
	::kill(static_cast<pid_t>(first), SIGKILL);
	QTRY_COMPARE_WITH_TIMEOUT(crashed.count(), 1, kReadyWaitMs);
	QVERIFY(crashed.at(0).at(0).toString().contains(QStringLiteral("stopped unexpectedly")));

	// After the client's first back-off, on the same address and with the same key.
	QElapsedTimer clock;
	clock.start();
	QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, kReadyWaitMs);
	QVERIFY(clock.elapsed() >= 900);
	QCOMPARE(ready.at(1).at(0), ready.at(0).at(0));
	QCOMPARE(ready.at(1).at(1), ready.at(0).at(1));
	QVERIFY(service.processId() != first);
}

void TestLocalService::restartFindsAnotherPortWhenItsOwnIsTaken()
{
	LocalService service;
	service.setProgram(kStandIn);
	QSignalSpy ready(&service, &LocalService::ready);
	QSignalSpy crashed(&service, &LocalService::crashed);
	QSignalSpy failed(&service, &LocalService::failed);
	service.start(threads(1));
	QVERIFY(ready.wait(kReadyWaitMs));
	const QUrl first(ready.at(0).at(0).toString());
	::kill(static_cast<pid_t>(service.processId()), SIGKILL);
	QTRY_COMPARE_WITH_TIMEOUT(crashed.count(), 1, kReadyWaitMs);
	// Another program takes the port while the service is down.
	QTcpServer squatter;
	QVERIFY(squatter.listen(QHostAddress::LocalHost, static_cast<quint16>(first.port())));

	QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, kReadyWaitMs);
	QVERIFY(QUrl(ready.at(1).at(0).toString()).port() != first.port());
	QCOMPARE(failed.count(), 0);
}

void TestLocalService::endsWhenItsParentDies()
{
	QProcess parent;
	parent.start(QCoreApplication::applicationFilePath(), {QLatin1String(kParentMode)});
	// Its log shares the output: the child's line is the one that names it.
	qint64 child = 0;
	QElapsedTimer clock;
	clock.start();
	while (child == 0 && clock.elapsed() < kReadyWaitMs) {
		if (!parent.canReadLine() && !parent.waitForReadyRead(kReadyWaitMs))
			break;
		const QByteArray line = parent.readLine().trimmed();
		if (line.startsWith("child "))
			child = line.mid(6).toLongLong();
	}
	QVERIFY(child > 0);
	QVERIFY(!processGone(child));
	// Killed outright: no code of the parent's runs to stop it.
	parent.kill();
	QVERIFY(parent.waitForFinished(kReadyWaitMs));
	QTRY_VERIFY_WITH_TIMEOUT(processGone(child), kToleranceMs);
}

int main(int argc, char **argv)
{
	if (argc > 1 && qstrcmp(argv[1], kParentMode) == 0)
		return runAsParent(argc, argv);
	QCoreApplication app(argc, argv);
	TestLocalService test;
	return QTest::qExec(&test, argc, argv);
}

#include "tst_local_service.moc"
