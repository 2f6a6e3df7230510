// SPDX-License-Identifier: GPL-2.0-or-later
// The connection's life in real time: back-off after failed attempts,
// reconnection after drops, repeated opening, and refusal of an endpoint
// whose certificate does not verify.
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "support/client_harness.h"
#include "support/log_capture.h"

namespace {

// The five waits add up to 1 + 2 + 4 + 8 + 16 = 31 seconds, which leaves 14 seconds for the
// attempts themselves and a slow machine.
constexpr int kBackoffTimeoutMs = 45000;
const QString kGiveUp = QStringLiteral("Max reconnect attempts reached. Check your API key and internet connection.");

// A state together with the time it was entered, so that a wait is the difference between two
// neighbouring events.
struct StateEvent {
	WsState state;
	qint64 atMs;
};

// A port on 127.0.0.1 where nothing listens.
quint16 closedPort()
{
	// Without a port number the system picks a free one. The probe stops listening when it goes
	// out of scope, so a later attempt on that port is refused at once.
	QTcpServer probe;
	probe.listen(QHostAddress::LocalHost);
	return probe.serverPort();
}

// True if a frame arrives and the last one has 320 bytes, the 160 samples of two bytes each. The
// spy must exist before the samples are queued, or the frame could be missed.
bool sendsAudio(ClientHarness &h)
{
	QSignalSpy frames(&h.server, &TestWsServer::binaryReceived);
	const short samples[160] = {1, 2, 3};
	h.client.enqueueAudio(samples, 160);
	return frames.wait() && frames.last().at(0).toByteArray().size() == 320;
}

}

class TestWsClientConnection : public QObject {
	Q_OBJECT

private slots:
	void initTestCase() { qRegisterMetaType<WsState>("WsState"); }
	void fiveFailedAttemptsBackOffThenGiveUp();
	void dropsAreRetriedAndAuthResetsTheCount();
	void openingAgainReplacesTheConnection();
	void selfSignedCertificateIsRefusedBeforeAuth();
};

void TestWsClientConnection::fiveFailedAttemptsBackOffThenGiveUp()
{
	WSClient client(nullptr);
	LogCapture log;
	QSignalSpy errors(&client, &WSClient::errorOccurred);
	QElapsedTimer clock;
	QList<StateEvent> events;
	connect(&client, &WSClient::stateChanged, this,
		[&](WsState state) { events.append({state, clock.elapsed()}); });

	// The state handler reads the clock, so it has to run before the first state change.
	clock.start();
	client.connectToServer(ClientHarness::kApiKey,
			       QStringLiteral("ws://127.0.0.1:%1/ws/audio-pipeline").arg(closedPort()),
			       QStringLiteral("en"), QJsonArray(), QStringLiteral("translated"));
	QVERIFY(QTest::qWaitFor([&] { return !events.isEmpty() && events.last().state == WsState::Disconnected; },
				kBackoffTimeoutMs));

	QList<WsState> states;
	for (const StateEvent &event : events)
		states.append(event.state);
	const QList<WsState> cycle{WsState::Connecting, WsState::Reconnecting};
	// Eleven events in all: five pairs of attempt and failure, then the final Disconnected.
	QCOMPARE(states, cycle + cycle + cycle + cycle + cycle + QList<WsState>{WsState::Disconnected});

	// Each wait runs from a failure to the next attempt (or to giving up).
	const int expectedMs[] = {1000, 2000, 4000, 8000, 16000};
	for (int i = 0; i < 5; ++i) {
		// Attempts sit at even indexes and failures at odd ones. For i = 0 this is event 2 minus
		// event 1, which may lie between 930 and 1300 ms; for i = 4 it is event 10, the giving up,
		// minus event 9.
		const qint64 waited = events.at(2 * i + 2).atMs - events.at(2 * i + 1).atMs;
		// Qt's coarse timers may fire up to 5 % early or late.
		QVERIFY2(waited >= expectedMs[i] * 0.95 - 20 && waited <= expectedMs[i] * 1.05 + 250,
			 qPrintable(QStringLiteral("wait %1: %2 ms").arg(i + 1).arg(waited)));
		QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: reconnecting in %1 ms (attempt %2)")
					   .arg(expectedMs[i])
					   .arg(i + 1)),
			 1);
	}
	// Starts at 2 because attempt 1 is the opening by connectToServer() and not a reconnection.
	for (int attempt = 2; attempt <= 5; ++attempt)
		QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: reconnect attempt %1/5").arg(attempt)), 1);
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: max reconnect attempts reached — giving up")), 1);
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WebSocket error ")), 5);
	QCOMPARE(errors.last().at(0).toString(), kGiveUp);
	QCOMPARE(errors.size(), 6); // five refused attempts, then giving up
	QCOMPARE(client.currentState(), WsState::Disconnected);
}

void TestWsClientConnection::dropsAreRetriedAndAuthResetsTheCount()
{
	ClientHarness h;
	LogCapture log;
	QVERIFY(h.authenticate());
	// Each round ends authenticated, so each new drop must start again at attempt 1 and 1000 ms.
	// Without the reset, the second round would log attempt 2.
	for (int cycle = 0; cycle < 4; ++cycle) {
		h.server.abortClient();
		QTRY_COMPARE(h.client.currentState(), WsState::Reconnecting);
		QVERIFY(h.waitForAuth());
		QVERIFY(h.acceptAuth());
		// The new connection stays up and carries audio.
		QSignalSpy dropped(&h.server, &TestWsServer::clientDisconnected);
		// A wait that times out is the success here: no disconnect came within 300 ms.
		QVERIFY(!dropped.wait(300));
		QVERIFY(sendsAudio(h));
	}
	// The first connection and one for each of the four drops.
	QCOMPARE(h.server.connectionCount(), 5);
	QCOMPARE(log.count(QStringLiteral("WebSocket disconnected unexpectedly — scheduling reconnect")), 4);
	QCOMPARE(log.count(QStringLiteral("reconnecting in 1000 ms (attempt 1)")), 4);
	QVERIFY(!log.contains(QStringLiteral("(attempt 2)")));
	h.client.disconnectFromServer();
}

void TestWsClientConnection::openingAgainReplacesTheConnection()
{
	ClientHarness h;
	LogCapture log;
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	// Rounds 0, 2 and 4 leave the connection waiting for its "auth_ok", rounds 1 and 3 complete
	// it. So the next h.connect() replaces a connection in both conditions.
	for (int cycle = 0; cycle < 5; ++cycle) {
		h.connect();
		QVERIFY(h.waitForAuth());
		if (cycle % 2 == 0) // every other time, open again while still authenticating
			continue;
		QVERIFY(h.acceptAuth());
		QSignalSpy dropped(&h.server, &TestWsServer::clientDisconnected);
		QVERIFY(!dropped.wait(300));
		QCOMPARE(h.client.currentState(), WsState::Connected);
		QVERIFY(sendsAudio(h));
	}
	// One connection per opening. If the client took a replaced connection for a drop, it would
	// schedule a reconnection, which the log and state checks below would show.
	QCOMPARE(h.server.connectionCount(), 5);
	QVERIFY(!log.contains(QStringLiteral("disconnected unexpectedly")));
	for (const QList<QVariant> &arguments : states)
		QVERIFY(arguments.at(0).value<WsState>() != WsState::Reconnecting);
	h.client.disconnectFromServer();
}

void TestWsClientConnection::selfSignedCertificateIsRefusedBeforeAuth()
{
	ClientHarness h(TestWsServer::Mode::SelfSignedTls);
	LogCapture log;
	QSignalSpy errors(&h.client, &WSClient::errorOccurred);
	// Makes sure that the harness really uses TLS, as no certificate would be checked otherwise.
	QCOMPARE(h.server.url().scheme(), QStringLiteral("wss"));

	h.connect();
	QVERIFY(errors.wait());
	QTRY_COMPARE(h.client.currentState(), WsState::Reconnecting);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WSClient: TLS certificate rejected: ")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WebSocket error ")));
	QVERIFY(!log.contains(QStringLiteral("WebSocket connected — sending auth")));
	// The TLS handshake fails before the WebSocket opens, so the server counts no connection and
	// the API key is never sent.
	QCOMPARE(h.server.connectionCount(), 0);
	QVERIFY(h.server.texts().isEmpty());
	// Stopping during the back-off wait must also end in Disconnected.
	h.client.disconnectFromServer();
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
}

QTEST_GUILESS_MAIN(TestWsClientConnection)
#include "tst_wsclient_connection.moc"
