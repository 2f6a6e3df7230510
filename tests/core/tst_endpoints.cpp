// SPDX-License-Identifier: GPL-2.0-or-later
// Which service addresses are used: the build's defaults, or an override from
// the environment as long as a key could never travel in clear to another machine.
#include <QtTest>

#include "common/endpoints.h"
#include "support/log_capture.h"

// Checks which address Endpoints returns for the session and for sign-in, with and without an
// environment variable set. An accepted value comes back unchanged, while a refused one gives way
// to the built-in address and is named in the log. The variables are read at each call, so a test
// can set one, ask, and clear it again within the same process.
class TestEndpoints : public QObject {
	Q_OBJECT

private slots:
	void defaultSessionEndpoint();
	void overrides_data();
	void overrides();
};

void TestEndpoints::defaultSessionEndpoint()
{
	// A value set in the shell that runs the tests would otherwise replace the default.
	qunsetenv("PARLANTA_SERVER_URL");
	const QUrl url(Endpoints::serverUrl());
	QCOMPARE(url.scheme(), QString("wss"));
	QCOMPARE(url.port(), 3002);
	QCOMPARE(url.path(), QString("/ws/audio-pipeline"));
	QCOMPARE(url.host(), QString(PARLANTA_DEFAULT_SERVER_HOST));
	QCOMPARE(Endpoints::serverUrl(), Endpoints::defaultServerUrl());
}

void TestEndpoints::overrides_data()
{
	QTest::addColumn<QByteArray>("variable");
	QTest::addColumn<QString>("value");
	QTest::addColumn<bool>("accepted");

	QTest::newRow("secure session endpoint")
		<< QByteArray("PARLANTA_SERVER_URL") << "wss://eu.example.net:443/ws" << true;
	QTest::newRow("plain on 127.0.0.1") << QByteArray("PARLANTA_SERVER_URL") << "ws://127.0.0.1:4000/ws" << true;
	QTest::newRow("plain on another loopback address")
		<< QByteArray("PARLANTA_SERVER_URL") << "ws://127.8.0.3:4000/ws" << true;
	QTest::newRow("plain on localhost") << QByteArray("PARLANTA_SERVER_URL") << "ws://localhost:4000/ws" << true;
	QTest::newRow("plain on ::1") << QByteArray("PARLANTA_SERVER_URL") << "ws://[::1]:4000/ws" << true;
	QTest::newRow("plain on a private address")
		<< QByteArray("PARLANTA_SERVER_URL") << "ws://10.1.2.3:4000/ws" << false;
	QTest::newRow("plain on a host name") << QByteArray("PARLANTA_SERVER_URL") << "ws://example.net/ws" << false;
	// Starts like a loopback address but is a DNS name that can resolve anywhere, so matching a
	// prefix is not enough.
	QTest::newRow("loopback-looking host name")
		<< QByteArray("PARLANTA_SERVER_URL") << "ws://127.0.0.1.example.net/ws" << false;
	// Encrypted, yet refused: the session needs a WebSocket scheme, just as sign-in below needs an
	// HTTP one.
	QTest::newRow("HTTP for the session") << QByteArray("PARLANTA_SERVER_URL") << "https://example.net/ws" << false;
	QTest::newRow("not a URL") << QByteArray("PARLANTA_SERVER_URL") << "::nonsense::" << false;
	QTest::newRow("secure sign-in base")
		<< QByteArray("PARLANTA_AUTH_BASE_URL") << "https://auth.example.net/v1" << true;
	QTest::newRow("plain sign-in base on loopback")
		<< QByteArray("PARLANTA_AUTH_BASE_URL") << "http://127.0.0.1:8080/auth" << true;
	QTest::newRow("plain sign-in base elsewhere")
		<< QByteArray("PARLANTA_AUTH_BASE_URL") << "http://auth.example.net" << false;
	QTest::newRow("WebSocket for sign-in")
		<< QByteArray("PARLANTA_AUTH_BASE_URL") << "wss://auth.example.net" << false;
}

void TestEndpoints::overrides()
{
	QFETCH(QByteArray, variable);
	QFETCH(QString, value);
	QFETCH(bool, accepted);

	const bool session = variable == "PARLANTA_SERVER_URL";
	const QString fallback = session ? Endpoints::defaultServerUrl() : QString(PARLANTA_AUTH_BASE_URL);
	qputenv(variable.constData(), value.toUtf8());
	LogCapture log;
	const QString chosen = session ? Endpoints::serverUrl() : Endpoints::authBaseUrl();
	// Cleared before the comparisons, because a failing QCOMPARE returns at once and would leave
	// the value set for the next row.
	qunsetenv(variable.constData());

	QCOMPARE(chosen, accepted ? value : fallback);
	// Works both ways: a refused value must be logged, and an accepted one must not be.
	QCOMPARE(log.contains("[parlanta-obs] Parlanta: ignoring " + variable), !accepted);
}

QTEST_GUILESS_MAIN(TestEndpoints)
#include "tst_endpoints.moc"
