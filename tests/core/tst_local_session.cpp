// SPDX-License-Identifier: GPL-2.0-or-later
// A session "On this computer" through the real controller in a real host:
// no account, the local service started as the session starts, the client
// authenticated with the key the service was given, and the service's end
// with the session, at shutdown and after a crash. The service is a stand-in
// child (stand_in_service.py) that names the test's in-process server as its
// address, so that the test sees every message the client sends.
#include <csignal>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "core/local_service.h"
#include "support/controller_harness.h"
#include "support/obs_fixture.h"

namespace {

const QString kStandIn = QStringLiteral(PARLANTA_SOURCE_DIR "/tests/core/stand_in_service.py");
constexpr int kWaitMs = 10000;

QByteArray procFile(qint64 pid, const char *name)
{
	QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool processGone(qint64 pid)
{
	const QByteArray stat = procFile(pid, "stat");
	const qsizetype close = stat.lastIndexOf(')');
	return stat.isEmpty() || (close >= 0 && stat.mid(close + 2, 1) == "Z");
}

QByteArray keyInEnvironment(qint64 pid)
{
	const QByteArray prefix = QByteArray(LocalService::kKeyVariable) + '=';
	for (const QByteArray &entry : procFile(pid, "environ").split('\0')) {
		if (entry.startsWith(prefix))
			return entry.mid(prefix.size());
	}
	return QByteArray();
}

QString lastAuthKey(const TestWsServer &server)
{
	for (qsizetype i = server.texts().size() - 1; i >= 0; --i) {
		const QJsonObject message = QJsonDocument::fromJson(server.texts().at(i).toUtf8()).object();
		if (message.value(QLatin1String("type")) == QLatin1String("auth"))
			return message.value(QLatin1String("apiKey")).toString();
	}
	return QString();
}

bool sawState(const QSignalSpy &states, WsState wanted)
{
	for (const QList<QVariant> &arguments : states) {
		if (arguments.at(0).value<WsState>() == wanted)
			return true;
	}
	return false;
}

bool errorContains(const QSignalSpy &errors, const QString &text)
{
	for (const QList<QVariant> &arguments : errors) {
		if (arguments.at(0).toString().contains(text))
			return true;
	}
	return false;
}

}

class TestLocalSession : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void sessionNeedsNoAccountAndUsesTheServicesKey();
	void sessionEndEndsTheService_data();
	void sessionEndEndsTheService();
	void crashIsShownAndTheSessionComesBack();
	void missingServiceIsToldAndTheCloudStillWorks();

private:
	// Starts a local session and answers its "auth"; returns the service's pid.
	qint64 startLocal(ControllerHarness &h);
};

void TestLocalSession::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
}

void TestLocalSession::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestLocalSession::init()
{
	qputenv("PARLANTA_LOCAL_SERVICE", kStandIn.toUtf8());
	qputenv("STAND_IN_SERVICE_MODE", "point");
}

qint64 TestLocalSession::startLocal(ControllerHarness &h)
{
	qputenv("STAND_IN_SERVICE_PORT", QByteArray::number(h.server.port()));
	h.parts.settings().setService(Settings::kServiceLocal);
	h.parts.session().startSession();
	if (!h.waitForAuth())
		return 0;
	const qint64 pid = h.parts.localService()->processId();
	if (pid <= 0 || lastAuthKey(h.server).toLatin1() != keyInEnvironment(pid) || !h.acceptAuth())
		return 0;
	return pid;
}

void TestLocalSession::sessionNeedsNoAccountAndUsesTheServicesKey()
{
	ControllerHarness h;
	QVERIFY(h.parts.account().apiKey().isEmpty());
	QSignalSpy errors(&h.parts.session(), &ParlantaPlugin::errorOccurred);
	const qint64 pid = startLocal(h);
	QVERIFY(pid > 0);
	QCOMPARE(h.parts.session().wsState(), WsState::Connected);
	QCOMPARE(errors.count(), 0);
	QVERIFY(keyInEnvironment(pid).size() == 64);

	h.parts.session().stopSession();
	QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), LocalService::kStopTimeoutMs + kWaitMs / 2);
	QTRY_COMPARE(h.parts.session().wsState(), WsState::Disconnected);
}

void TestLocalSession::sessionEndEndsTheService_data()
{
	QTest::addColumn<QString>("how");
	QTest::newRow("the service ends the session") << QStringLiteral("session_ended");
	QTest::newRow("the plug-in shuts down") << QStringLiteral("shutdown");
}

void TestLocalSession::sessionEndEndsTheService()
{
	QFETCH(QString, how);
	ControllerHarness h;
	const qint64 pid = startLocal(h);
	QVERIFY(pid > 0);
	if (how == QLatin1String("shutdown")) {
		h.parts.shutdown();
		// Waited for within its bound: nothing runs after the plug-in's shutdown to end it later.
		QVERIFY(processGone(pid));
		return;
	}
	h.server.sendJson(R"({"type":"session_ended","usage":{"captionMinutes":1,"dubbedMinutes":0}})");
	QTRY_COMPARE(h.parts.session().wsState(), WsState::Disconnected);
	QTRY_VERIFY_WITH_TIMEOUT(processGone(pid), LocalService::kStopTimeoutMs + kWaitMs / 2);
}

void TestLocalSession::crashIsShownAndTheSessionComesBack()
{
	ControllerHarness h;
	const qint64 pid = startLocal(h);
	QVERIFY(pid > 0);
	QSignalSpy errors(&h.parts.session(), &ParlantaPlugin::errorOccurred);
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
	const QString firstKey = lastAuthKey(h.server);

	// A real service's connections end with it.
	::kill(static_cast<pid_t>(pid), SIGKILL);
	h.server.abortClient();
	QTRY_VERIFY_WITH_TIMEOUT(errorContains(errors, QStringLiteral("stopped unexpectedly")), kWaitMs);
	QTRY_VERIFY_WITH_TIMEOUT(sawState(states, WsState::Reconnecting), kWaitMs);

	// The client's reconnection finds the service again, with the same key.
	QVERIFY(h.waitForAuth());
	QCOMPARE(lastAuthKey(h.server), firstKey);
	QVERIFY(h.acceptAuth());
	const qint64 restarted = h.parts.localService()->processId();
	QVERIFY(restarted > 0 && restarted != pid);
	QCOMPARE(keyInEnvironment(restarted), firstKey.toLatin1());
}

void TestLocalSession::missingServiceIsToldAndTheCloudStillWorks()
{
	qputenv("PARLANTA_LOCAL_SERVICE", "/nonexistent/parlanta-devservice");
	ControllerHarness h;
	QSignalSpy errors(&h.parts.session(), &ParlantaPlugin::errorOccurred);
	h.parts.settings().setService(Settings::kServiceLocal);
	h.parts.session().startSession();
	QTRY_VERIFY(errorContains(errors, QStringLiteral("The local service is not installed")));
	QTest::qWait(300);
	QCOMPARE(h.server.connectionCount(), 0);
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);

	h.parts.settings().setService(Settings::kServiceCloud);
	QVERIFY(h.startAuthenticated());
	QCOMPARE(lastAuthKey(h.server), ControllerHarness::kApiKey);
}

QTEST_MAIN(TestLocalSession)
#include "tst_local_session.moc"
