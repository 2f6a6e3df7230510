// SPDX-License-Identifier: GPL-2.0-or-later
// Faults of a misbehaving server on loopback that the client must survive: a
// silent opening or "auth", a close that is never answered, over-size
// messages, a session brought back after its end, a flood of small messages,
// closes in the middle of authentication and a repeated "auth_ok".
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QtTest>

#include "support/client_harness.h"
#include "support/log_capture.h"
#include "support/process_memory.h"
#include "support/raw_ws_server.h"

namespace {

using ProcessMemory::peakResidentBytes;
using ProcessMemory::residentBytes;

// The client's own bounds, with room for a loaded machine.
constexpr int kAnswerBoundMs = 10000;
constexpr int kCloseBoundMs = 1000;
constexpr int kLateMs = 1500;
constexpr int kQuietWaitMs = 300;
constexpr int kWaitMs = 5000;
constexpr qint64 kMiB = 1024 * 1024;

void resetPeakResident()
{
	QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
	if (clearRefs.open(QIODevice::WriteOnly))
		clearRefs.write("5");
}

void connectClient(WSClient &client, const QUrl &url)
{
	client.connectToServer(ClientHarness::kApiKey, url.toString(), QStringLiteral("en"), QJsonArray(),
			       QStringLiteral("translated"));
}

QList<WsState> statesOf(const QSignalSpy &spy)
{
	QList<WsState> states;
	for (const QList<QVariant> &arguments : spy)
		states.append(arguments.at(0).value<WsState>());
	return states;
}

bool sendsAudio(ClientHarness &h)
{
	QSignalSpy frames(&h.server, &TestWsServer::binaryReceived);
	const short samples[160] = {1, 2, 3};
	h.client.enqueueAudio(samples, 160);
	return frames.wait() && frames.last().at(0).toByteArray().size() == 320;
}

}

class TestWsClientFaults : public QObject {
	Q_OBJECT

private slots:
	void initTestCase() { qRegisterMetaType<WsState>("WsState"); }
	void stopClosesWithTheHandshakeAndIsCutWithinTheBound();
	void silentOpeningAndSilentAuthEndWithinTheirBound();
	void overSizeMessageDropsTheConnection_data();
	void overSizeMessageDropsTheConnection();
	void endedSessionStaysEnded_data();
	void endedSessionStaysEnded();
	void closeInTheMiddleOfAuthIsRetried_data();
	void closeInTheMiddleOfAuthIsRetried();
	void authOkTwiceKeepsOneSession();
	void floodLeavesTheUserInterfaceThreadResponsive();
	void controlFrameFloodDropsTheConnection_data();
	void controlFrameFloodDropsTheConnection();
	void endlessFramesOfOneMessageDropTheConnection_data();
	void endlessFramesOfOneMessageDropTheConnection();
	void serviceThatStopsReadingIsDropped();
	void speechFloodIsBoundedBetweenTheThreads();
	void clipsOfLanguagesNeverAskedForAreNotKept();
};

void TestWsClientFaults::stopClosesWithTheHandshakeAndIsCutWithinTheBound()
{
	// A server that never answers "auth" nor the close.
	RawWsServer server(RawWsServer::Opening::Answer);
	QVERIFY(server.listen());
	WSClient client(nullptr);
	QSignalSpy states(&client, &WSClient::stateChanged);
	connectClient(client, server.url());
	QTRY_COMPARE(client.currentState(), WsState::Authenticating);
	QTRY_COMPARE(server.frames().size(), 1); // the "auth"
	states.clear();

	QSignalSpy peerClosed(&server, &RawWsServer::peerClosed);
	QElapsedTimer clock;
	clock.start();
	client.disconnectFromServer();
	QCOMPARE(statesOf(states), QList<WsState>{WsState::Disconnected});

	// The socket ends the connection after its close frame; were that end to
	// hang (a peer that reads nothing), the bound cuts it.
	QVERIFY(peerClosed.wait(kCloseBoundMs + kLateMs));
	QVERIFY2(clock.elapsed() <= kCloseBoundMs + kLateMs, qPrintable(QString::number(clock.elapsed())));
	const QList<RawWsServer::Frame> frames = server.frames();
	QCOMPARE(frames.size(), 3);
	QCOMPARE(frames.at(1).opcode, RawWsServer::kText);
	QCOMPARE(frames.at(1).payload, QByteArray(R"({"type":"stop"})"));
	QCOMPARE(frames.at(2).opcode, RawWsServer::kClose);
	QCOMPARE(frames.at(2).payload, QByteArray("\x03\xe8", 2)); // 1000, normal closure
	QCOMPARE(statesOf(states), QList<WsState>{WsState::Disconnected});
	QCOMPARE(server.connectionCount(), 1);
}

void TestWsClientFaults::silentOpeningAndSilentAuthEndWithinTheirBound()
{
	// Both at once, so that the suite waits for the bound only once.
	RawWsServer stalled(RawWsServer::Opening::Ignore);
	QVERIFY(stalled.listen());
	TestWsServer silent;
	QVERIFY(silent.listen());
	WSClient opening(nullptr), authenticating(nullptr);
	LogCapture log;
	QSignalSpy openingErrors(&opening, &WSClient::errorOccurred);
	QSignalSpy authErrors(&authenticating, &WSClient::errorOccurred);
	QElapsedTimer clock;
	qint64 openingEndMs = -1, authEndMs = -1;
	connect(&opening, &WSClient::stateChanged, this, [&](WsState s) {
		if (s == WsState::Reconnecting && openingEndMs < 0)
			openingEndMs = clock.elapsed();
	});
	connect(&authenticating, &WSClient::stateChanged, this, [&](WsState s) {
		if (s == WsState::Reconnecting && authEndMs < 0)
			authEndMs = clock.elapsed();
	});

	clock.start();
	connectClient(opening, stalled.url());
	connectClient(authenticating, silent.url());
	QTRY_COMPARE(authenticating.currentState(), WsState::Authenticating);
	QCOMPARE(opening.currentState(), WsState::Connecting);
	QTRY_VERIFY_WITH_TIMEOUT(openingEndMs >= 0 && authEndMs >= 0, kAnswerBoundMs + kLateMs);
	for (const qint64 endMs : {openingEndMs, authEndMs})
		QVERIFY2(endMs >= kAnswerBoundMs * 0.95, qPrintable(QString::number(endMs)));

	QCOMPARE(openingErrors.size(), 1);
	QCOMPARE(openingErrors.first().at(0).toString(),
		 QStringLiteral("The server did not open the connection in time."));
	QCOMPARE(authErrors.size(), 1);
	QCOMPARE(authErrors.first().at(0).toString(), QStringLiteral("The server did not answer the sign-in in time."));
	QVERIFY(log.contains(QStringLiteral(
		"[parlanta-obs] WSClient: no answer to the opening within 10000 ms — dropping the attempt")));
	QVERIFY(log.contains(QStringLiteral(
		"[parlanta-obs] WSClient: no answer to \"auth\" within 10000 ms — dropping the connection")));
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: reconnecting in 1000 ms (attempt 1)")), 2);

	// The back-off goes on: a second attempt after the first delay.
	QTRY_COMPARE_WITH_TIMEOUT(stalled.connectionCount(), 2, kWaitMs);
	QTRY_COMPARE_WITH_TIMEOUT(silent.connectionCount(), 2, kWaitMs);
	opening.disconnectFromServer();
	authenticating.disconnectFromServer();
}

void TestWsClientFaults::overSizeMessageDropsTheConnection_data()
{
	QTest::addColumn<int>("opcode");
	QTest::addColumn<qint64>("bytes");
	QTest::addColumn<qint64>("frameBytes");
	QTest::addColumn<QString>("warning");

	const qint64 fiftyMB = 50 * 1000 * 1000LL;
	const qint64 smallFrames = 64 * 1024;
	// A frame announced over the socket's own bound is refused at its header;
	// anything else is counted frame by frame, whatever the socket does with its bounds.
	const QString socketLimit = QStringLiteral("was over the limit of 8388608 bytes — connection dropped");
	const QString textLimit =
		QStringLiteral("text message over the limit of 1048576 characters — dropping the connection");
	const QString binaryLimit =
		QStringLiteral("binary message over the limit of 4194304 bytes — dropping the connection");
	QTest::newRow("50 MB text in one frame") << RawWsServer::kText << fiftyMB << fiftyMB << socketLimit;
	QTest::newRow("50 MB text in small frames") << RawWsServer::kText << fiftyMB << smallFrames << textLimit;
	QTest::newRow("text over the text cap in one frame") << RawWsServer::kText << 2 * kMiB << 2 * kMiB << textLimit;
	QTest::newRow("binary over the cap in one frame")
		<< RawWsServer::kBinary << 5 * kMiB << 5 * kMiB << binaryLimit;
	QTest::newRow("50 MB binary in small frames") << RawWsServer::kBinary << fiftyMB << smallFrames << binaryLimit;
}

void TestWsClientFaults::overSizeMessageDropsTheConnection()
{
	QFETCH(int, opcode);
	QFETCH(qint64, bytes);
	QFETCH(qint64, frameBytes);
	QFETCH(QString, warning);
	RawWsServer server(RawWsServer::Opening::Answer);
	QVERIFY(server.listen());
	WSClient client(nullptr);
	LogCapture log;
	connectClient(client, server.url());
	QTRY_COMPARE(server.frames().size(), 1); // the "auth"

	resetPeakResident();
	const qint64 before = residentBytes();
	server.streamMessage(opcode, bytes, frameBytes);
	QTRY_COMPARE_WITH_TIMEOUT(client.currentState(), WsState::Reconnecting, kWaitMs);
	const qint64 peakGrowth = peakResidentBytes() - before;
	qInfo("peak resident growth %.1f MiB for a message of %.1f MiB", double(peakGrowth) / kMiB,
	      double(bytes) / kMiB);
	// Nothing near the message's size is ever held: at most the client's bounds and a few MiB.
	QVERIFY2(peakGrowth < 16 * kMiB, qPrintable(QString::number(peakGrowth)));
	QVERIFY2(log.lines().filter(warning).size() == 1, qPrintable(log.lines().join('\n')));

	// The normal drop path: back-off, then a new connection with a new "auth".
	QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
	QTRY_COMPARE(server.frames().size(), 1);
	client.disconnectFromServer();
}

void TestWsClientFaults::endedSessionStaysEnded_data()
{
	QTest::addColumn<QString>("end");

	QTest::newRow("session_ended") << R"({"type":"session_ended"})";
	QTest::newRow("auth_error") << R"({"type":"auth_error","error":"expired"})";
}

void TestWsClientFaults::endedSessionStaysEnded()
{
	QFETCH(QString, end);
	ClientHarness h;
	QVERIFY(h.authenticate());
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	QSignalSpy authOk(&h.client, &WSClient::authSucceeded);
	QSignalSpy captions(&h.client, &WSClient::captionUpdated);
	QSignalSpy speech(&h.client, &WSClient::ttsAudioReady);
	QSignalSpy frames(&h.server, &TestWsServer::binaryReceived);

	h.server.sendText(end);
	QTRY_COMPARE(h.client.currentState(), WsState::Disconnected);
	states.clear();
	// A server that goes on as if nothing had ended.
	h.server.sendJson(R"({"type":"auth_ok"})");
	h.server.sendJson(R"({"type":"caption","language":"es","text":"Hola"})");
	h.server.sendJson(R"({"type":"tts_start","language":"es","clipId":1})");
	h.server.sendBinary(QByteArray(64, '\x01'));
	const short samples[160] = {1, 2, 3};
	h.client.enqueueAudio(samples, 160);

	QVERIFY(!states.wait(kLateMs));
	QVERIFY(authOk.isEmpty() && captions.isEmpty() && speech.isEmpty());
	QVERIFY(frames.isEmpty());
	QCOMPARE(h.client.currentState(), WsState::Disconnected);

	// Its close later is not retried.
	h.server.closeClient();
	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	QVERIFY(!connected.wait(kLateMs));
	QVERIFY(states.isEmpty());
}

void TestWsClientFaults::closeInTheMiddleOfAuthIsRetried_data()
{
	QTest::addColumn<bool>("abort");

	QTest::newRow("closing handshake") << false;
	QTest::newRow("connection cut") << true;
}

void TestWsClientFaults::closeInTheMiddleOfAuthIsRetried()
{
	QFETCH(bool, abort);
	ClientHarness h;
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	h.connect();
	QVERIFY(h.waitForAuth());
	if (abort)
		h.server.abortClient();
	else
		h.server.closeClient();

	QVERIFY(h.waitForAuth()); // the reconnection, after the first delay
	QCOMPARE(statesOf(states), (QList<WsState>{WsState::Connecting, WsState::Authenticating, WsState::Reconnecting,
						   WsState::Connecting, WsState::Authenticating}));
	QVERIFY(h.acceptAuth());
	QVERIFY(sendsAudio(h));
	h.client.disconnectFromServer();
}

void TestWsClientFaults::authOkTwiceKeepsOneSession()
{
	ClientHarness h;
	QVERIFY(h.authenticate());
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	QSignalSpy authOk(&h.client, &WSClient::authSucceeded);
	h.server.sendJson(R"({"type":"auth_ok","maxTargetLanguages":3})");
	QVERIFY(authOk.wait());

	// One connection, woken once per write: every sample goes out once.
	h.server.clearReceived();
	QSignalSpy frames(&h.server, &TestWsServer::binaryReceived);
	short samples[1600];
	for (int i = 0; i < 1600; ++i)
		samples[i] = static_cast<short>(i);
	h.client.enqueueAudio(samples, 1600);
	QTRY_COMPARE(h.server.pcmBytes(), qsizetype(sizeof(samples)));
	QVERIFY(!frames.wait(kQuietWaitMs));
	QCOMPARE(h.server.pcm(), QByteArray(reinterpret_cast<const char *>(samples), sizeof(samples)));
	QVERIFY(states.isEmpty());
	QCOMPARE(h.server.connectionCount(), 1);
	h.client.disconnectFromServer();
}

// A thread the test ends and waits for. What the test's thread did before
// join() comes before the thread's finished() handlers (which delete its
// objects), and all the thread did before what follows join(): Qt orders both
// through its own futex, which ThreadSanitizer cannot see in an uninstrumented
// Qt, so a release and an acquire on each side tell it the same.
class JoinedThread : public QThread {
public:
	// Before any other finished() connection, and after each of them.
	JoinedThread()
	{
		connect(
			this, &QThread::finished, this, [this] { (void)stopping.load(std::memory_order_acquire); },
			Qt::DirectConnection);
	}

	void begin()
	{
		connect(
			this, &QThread::finished, this, [this] { ended.store(true, std::memory_order_release); },
			Qt::DirectConnection);
		start();
	}

	void join()
	{
		stopping.store(true, std::memory_order_release);
		quit();
		wait();
		(void)ended.load(std::memory_order_acquire);
	}

private:
	std::atomic<bool> stopping{false};
	std::atomic<bool> ended{false};
};

// A server on a thread of its own that answers "auth" and then sends small
// captions as fast as its socket takes them.
class Flooder : public QObject {
public:
	void start()
	{
		server = new TestWsServer(TestWsServer::Mode::Plain, this);
		server->listen();
		connect(server, &TestWsServer::textReceived, this, [this] {
			server->sendJson(R"({"type":"auth_ok"})");
			burst->start();
		});
		burst = new QTimer(this);
		burst->setInterval(1);
		connect(burst, &QTimer::timeout, this, [this] {
			for (int i = 0; i < 100; ++i)
				server->sendJson(R"({"type":"caption","language":"es","text":"Hola","clipId":1})");
			sent->fetch_add(100, std::memory_order_relaxed);
		});
		listening.set_value(server->url());
	}

	TestWsServer *server = nullptr;
	QTimer *burst = nullptr;
	// Kept by the test, so that it outlives this object.
	std::atomic<qint64> *sent = nullptr;
	// Hands the address to the test's thread.
	std::promise<QUrl> listening;
};

void TestWsClientFaults::floodLeavesTheUserInterfaceThreadResponsive()
{
	constexpr int kFloodMs = 4000;
	constexpr int kTickMs = 10;
	JoinedThread serverThread, clientThread;
	// Each object is deleted on its own thread as that thread ends.
	std::atomic<qint64> sentCaptions{0};
	auto *flooder = new Flooder;
	flooder->sent = &sentCaptions;
	std::future<QUrl> listening = flooder->listening.get_future();
	flooder->moveToThread(&serverThread);
	connect(&serverThread, &QThread::finished, flooder, [flooder] { delete flooder; }, Qt::DirectConnection);
	serverThread.begin();
	QMetaObject::invokeMethod(flooder, &Flooder::start, Qt::QueuedConnection);
	const QUrl url = listening.get();

	// As in the host: the client on its thread, its captions delivered queued here.
	auto *client = new WSClient(nullptr);
	client->moveToThread(&clientThread);
	connect(&clientThread, &QThread::finished, client, [client] { delete client; }, Qt::DirectConnection);
	clientThread.begin();
	// Captions still queued to this thread when the test ends go with the receiver.
	qint64 captions = 0;
	QObject receiver;
	connect(client, &WSClient::captionUpdated, &receiver, [&captions] { ++captions; });
	QMetaObject::invokeMethod(client, &WSClient::connectToServer, Qt::QueuedConnection, ClientHarness::kApiKey,
				  url.toString(), QStringLiteral("en"), QJsonArray(), QStringLiteral("translated"));

	QTRY_VERIFY_WITH_TIMEOUT(captions > 0, kWaitMs);
	const qint64 residentAtStart = residentBytes();
	qint64 residentPeak = residentAtStart;
	QList<qint64> latenciesMs;
	QElapsedTimer flood, sinceTick;
	QTimer tick;
	tick.setTimerType(Qt::PreciseTimer);
	tick.setInterval(kTickMs);
	connect(&tick, &QTimer::timeout, this, [&] {
		latenciesMs.append(sinceTick.restart() - kTickMs);
		residentPeak = std::max(residentPeak, residentBytes());
	});
	flood.start();
	sinceTick.start();
	tick.start();
	QVERIFY(QTest::qWaitFor([&] { return flood.elapsed() >= kFloodMs; }, kFloodMs + kWaitMs));
	tick.stop();
	const qint64 received = captions;
	const qint64 sent = sentCaptions.load(std::memory_order_relaxed);

	QMetaObject::invokeMethod(client, &WSClient::disconnectFromServer, Qt::BlockingQueuedConnection);
	clientThread.join();
	serverThread.join();

	std::sort(latenciesMs.begin(), latenciesMs.end());
	QVERIFY(!latenciesMs.isEmpty());
	const qint64 p50 = latenciesMs.at(latenciesMs.size() / 2);
	const qint64 p99 = latenciesMs.at(latenciesMs.size() * 99 / 100);
	const qint64 worst = latenciesMs.last();
	qInfo("flood: %lld captions sent, %lld received on this thread in %d ms; timer lateness p50 %lld ms, "
	      "p99 %lld ms, worst %lld ms; resident growth %.1f MiB",
	      static_cast<long long>(sent), static_cast<long long>(received), kFloodMs, static_cast<long long>(p50),
	      static_cast<long long>(p99), static_cast<long long>(worst),
	      double(residentPeak - residentAtStart) / kMiB);
	QVERIFY(received > 1000);
	// Responsive: the thread's timer is never held up for long (goals are in the note, not here).
	QVERIFY2(worst < 500, qPrintable(QString::number(worst)));
	QVERIFY2(residentPeak - residentAtStart < 64 * kMiB, qPrintable(QString::number(residentPeak)));
}

namespace {

// A raw server that has answered the client's "auth": the session is Connected.
bool authenticateRaw(RawWsServer &server, WSClient &client)
{
	connectClient(client, server.url());
	if (!QTest::qWaitFor([&] { return server.frames().size() == 1; }, kWaitMs))
		return false;
	server.sendFrame(RawWsServer::kText, R"({"type":"auth_ok"})");
	return QTest::qWaitFor([&] { return client.currentState() == WsState::Connected; }, kWaitMs);
}

}

void TestWsClientFaults::controlFrameFloodDropsTheConnection_data()
{
	QTest::addColumn<int>("opcode");
	QTest::addColumn<bool>("serverReads");

	QTest::newRow("pings, answers read") << RawWsServer::kPing << true;
	QTest::newRow("pings, answers never read") << RawWsServer::kPing << false;
	QTest::newRow("unsolicited pongs") << RawWsServer::kPong << true;
}

// Qt answers every ping by itself; a server that pings without pause must
// not grow the client's memory nor hold its thread: the connection is dropped
// as broken, and retried.
void TestWsClientFaults::controlFrameFloodDropsTheConnection()
{
	QFETCH(int, opcode);
	QFETCH(bool, serverReads);
	RawWsServer server(RawWsServer::Opening::Answer);
	QVERIFY(server.listen());
	WSClient client(nullptr);
	LogCapture log;
	QVERIFY(authenticateRaw(server, client));

	resetPeakResident();
	const qint64 before = residentBytes();
	if (!serverReads)
		server.stopReading();
	QElapsedTimer clock;
	clock.start();
	server.repeat(RawWsServer::frameBytes(opcode, QByteArray(16, 'p')));
	QTRY_COMPARE_WITH_TIMEOUT(client.currentState(), WsState::Reconnecting, kWaitMs);
	const qint64 dropMs = clock.elapsed();
	server.stopRepeating();
	const qint64 peakGrowth = peakResidentBytes() - before;
	qInfo("control-frame flood: dropped after %lld ms, peak resident growth %.1f MiB",
	      static_cast<long long>(dropMs), double(peakGrowth) / kMiB);
	QVERIFY2(peakGrowth < 16 * kMiB, qPrintable(QString::number(peakGrowth)));
	QCOMPARE(log.lines()
			 .filter(QStringLiteral("control frames from the service over 50 pongs or 8192 bytes of "
						"pings a second — dropping the connection"))
			 .size(),
		 1);
	QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
	client.disconnectFromServer();
}

void TestWsClientFaults::endlessFramesOfOneMessageDropTheConnection_data()
{
	QTest::addColumn<int>("opcode");
	QTest::addColumn<QString>("warning");

	QTest::newRow("text")
		<< RawWsServer::kText << "text message in more than 1024 frames — dropping the connection";
	QTest::newRow("binary")
		<< RawWsServer::kBinary << "binary message in more than 1024 frames — dropping the connection";
}

// Empty continuation frames add nothing to a message's size, so only their
// count bounds them.
void TestWsClientFaults::endlessFramesOfOneMessageDropTheConnection()
{
	QFETCH(int, opcode);
	QFETCH(QString, warning);
	RawWsServer server(RawWsServer::Opening::Answer);
	QVERIFY(server.listen());
	WSClient client(nullptr);
	LogCapture log;
	QVERIFY(authenticateRaw(server, client));

	QElapsedTimer clock;
	clock.start();
	server.sendRaw(RawWsServer::frameBytes(opcode, QByteArray(), false));
	server.repeat(RawWsServer::frameBytes(RawWsServer::kContinuation, QByteArray(), false));
	QTRY_COMPARE_WITH_TIMEOUT(client.currentState(), WsState::Reconnecting, kWaitMs);
	server.stopRepeating();
	qInfo("endless continuation frames: dropped after %lld ms", static_cast<long long>(clock.elapsed()));
	QVERIFY2(log.lines().filter(warning).size() == 1, qPrintable(log.lines().join('\n')));
	QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
	client.disconnectFromServer();
}

// A service that stops reading: once the system's buffers are full the
// uplink waits in the socket; the client says so and drops the connection
// within its bound, holding no more than a bounded backlog meanwhile.
void TestWsClientFaults::serviceThatStopsReadingIsDropped()
{
	constexpr int kStallBoundMs = 5000;
	constexpr int kFeedMs = 5;
	RawWsServer server(RawWsServer::Opening::Answer);
	QVERIFY(server.listen());
	WSClient client(nullptr);
	LogCapture log;
	QSignalSpy stopped(&client, &WSClient::serviceStoppedReading);
	QVERIFY(authenticateRaw(server, client));
	server.stopReading();

	// Audio far faster than real time, so that the system's buffers fill in moments.
	resetPeakResident();
	const qint64 before = residentBytes();
	const std::vector<short> block(8000, 1234);
	QTimer feed;
	connect(&feed, &QTimer::timeout, this, [&] { client.enqueueAudio(block.data(), block.size()); });
	feed.start(kFeedMs);
	QElapsedTimer clock;
	clock.start();
	QVERIFY(stopped.wait(kStallBoundMs * 4));
	const qint64 dropMs = clock.elapsed();
	QCOMPARE(client.currentState(), WsState::Reconnecting);
	feed.stop();
	const qint64 peakGrowth = peakResidentBytes() - before;
	qInfo("stalled uplink: dropped %lld ms after the service stopped reading, peak resident growth %.1f MiB",
	      static_cast<long long>(dropMs), double(peakGrowth) / kMiB);
	QVERIFY(dropMs >= kStallBoundMs);
	QCOMPARE(stopped.first().at(0).toInt(), kStallBoundMs / 1000);
	QVERIFY2(peakGrowth < 16 * kMiB, qPrintable(QString::number(peakGrowth)));
	QCOMPARE(
		log.count(QStringLiteral(
			"[parlanta-obs] WSClient: the service took none of the uplink for 5000 ms — dropping the connection")),
		1);
	QTRY_COMPARE_WITH_TIMEOUT(server.connectionCount(), 2, kWaitMs);
	client.disconnectFromServer();
}

namespace {

// A server on a thread of its own that answers "auth", sends OPENING once and
// then whatever SEND sends, as fast as the client takes it: it never queues
// more than a little, so that the memory measured is the client's.
class SteadyFlooder : public QObject {
public:
	using Send = std::function<void(TestWsServer &, qint64 round)>;

	void start()
	{
		server = new TestWsServer(TestWsServer::Mode::Plain, this);
		server->listen();
		connect(server, &TestWsServer::textReceived, this, [this] {
			server->sendJson(R"({"type":"auth_ok"})");
			if (!opening.isEmpty())
				server->sendText(opening);
			pump->start();
		});
		pump = new QTimer(this);
		pump->setInterval(0);
		connect(pump, &QTimer::timeout, this, [this] {
			constexpr qint64 kQueuedBytes = 1024 * 1024;
			while (server->client() && server->client()->bytesToWrite() < kQueuedBytes)
				send(*server, rounds++);
		});
		listening.set_value(server->url());
	}

	QString opening;
	Send send;
	TestWsServer *server = nullptr;
	QTimer *pump = nullptr;
	qint64 rounds = 0;
	std::promise<QUrl> listening;
};

// The host's arrangement: the client on a thread of its own, the test's
// thread as the user-interface thread it delivers to.
class ThreadedSession {
public:
	ThreadedSession(SteadyFlooder *flooder, const QJsonArray &targets)
	{
		std::future<QUrl> listening = flooder->listening.get_future();
		flooder->moveToThread(&serverThread);
		QObject::connect(
			&serverThread, &QThread::finished, flooder, [flooder] { delete flooder; },
			Qt::DirectConnection);
		serverThread.begin();
		QMetaObject::invokeMethod(flooder, &SteadyFlooder::start, Qt::QueuedConnection);
		const QUrl url = listening.get();
		client = new WSClient(nullptr);
		client->moveToThread(&clientThread);
		QObject::connect(
			&clientThread, &QThread::finished, client, [doomed = client] { delete doomed; },
			Qt::DirectConnection);
		clientThread.begin();
		QMetaObject::invokeMethod(client, &WSClient::connectToServer, Qt::QueuedConnection,
					  ClientHarness::kApiKey, url.toString(), QStringLiteral("en"), targets,
					  QStringLiteral("translated"));
	}

	~ThreadedSession()
	{
		QMetaObject::invokeMethod(client, &WSClient::disconnectFromServer, Qt::BlockingQueuedConnection);
		clientThread.join();
		serverThread.join();
	}

	WSClient *client = nullptr;

private:
	JoinedThread serverThread, clientThread;
};

// Runs this thread's event loop for MS, with a timer that notes how late it
// fires and the process's peak resident size.
struct ThreadWatch {
	qint64 worstLatenessMs = 0;
	qint64 residentGrowth = 0;
	bool finished = false;

	void run(QObject *context, int ms)
	{
		constexpr int kTickMs = 10;
		const qint64 residentAtStart = residentBytes();
		qint64 residentPeak = residentAtStart;
		QElapsedTimer clock, sinceTick;
		QTimer tick;
		tick.setTimerType(Qt::PreciseTimer);
		tick.setInterval(kTickMs);
		QObject::connect(&tick, &QTimer::timeout, context, [&] {
			worstLatenessMs = std::max(worstLatenessMs, sinceTick.restart() - kTickMs);
			residentPeak = std::max(residentPeak, residentBytes());
		});
		clock.start();
		sinceTick.start();
		tick.start();
		finished = QTest::qWaitFor([&] { return clock.elapsed() >= ms; }, ms + kWaitMs);
		residentGrowth = residentPeak - residentAtStart;
	}
};

constexpr int kFloodMs = 3000;

}

// Speech frames of 4 MiB for an 8 kHz clip, far more than can be played: what
// waits between the client's thread and this one is bounded, the rest dropped
// with one line in the log.
void TestWsClientFaults::speechFloodIsBoundedBetweenTheThreads()
{
	constexpr qsizetype kFrameBytes = 4 * 1024 * 1024;
	constexpr qint64 kInFlightBytes = 8000 * 2 * 10;
	LogCapture log;
	auto *flooder = new SteadyFlooder;
	flooder->opening = QStringLiteral(R"({"type":"tts_start","language":"es","clipId":1,"sampleRate":8000})");
	flooder->send = [frame = QByteArray(kFrameBytes, '\x11')](TestWsServer &server, qint64) {
		server.sendBinary(frame);
	};
	// The receiver outlives the session, so that the client, deleted on its
	// own thread, is the one that takes the connection down.
	QObject receiver;
	ThreadedSession session(flooder, ClientHarness::targetsOf({"es"}));
	// Works through each chunk as the dubbed output does: its samples copied
	// out and brought to the host's 48 kHz. Chunks still queued when the test
	// ends go with the receiver.
	constexpr size_t kUpsampling = 48000 / 8000;
	qint64 receivedBytes = 0;
	std::vector<short> samples;
	std::vector<float> resampled;
	double level = 0.0;
	connect(session.client, &WSClient::ttsAudioReady, &receiver,
		[&](const QString &, int, const QByteArray &pcm, int) {
			samples.resize(size_t(pcm.size() / 2));
			std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(short));
			resampled.resize(samples.size() * kUpsampling);
			for (size_t i = 0; i < resampled.size(); ++i)
				resampled[i] = float(samples[i / kUpsampling]) / 32768.0f;
			level += resampled.empty() ? 0.0 : resampled.back();
			receivedBytes += pcm.size();
		});
	QTRY_VERIFY_WITH_TIMEOUT(receivedBytes > 0, kWaitMs);

	ThreadWatch watch;
	watch.run(this, kFloodMs);
	QVERIFY(watch.finished);
	qInfo("speech flood: %lld bytes taken on this thread in %d ms (level %.1f); timer lateness worst %lld ms; "
	      "resident growth %.1f MiB",
	      static_cast<long long>(receivedBytes), kFloodMs, level, static_cast<long long>(watch.worstLatenessMs),
	      double(watch.residentGrowth) / kMiB);
	QVERIFY2(watch.worstLatenessMs < 500, qPrintable(QString::number(watch.worstLatenessMs)));
	QVERIFY2(watch.residentGrowth < 64 * kMiB, qPrintable(QString::number(watch.residentGrowth)));
	QVERIFY(receivedBytes >= kInFlightBytes);
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: speech for 'es' arrives faster than it is played: "
					  "dropping what exceeds 10 s in flight (clip 1)")),
		 1);
}

// Each "tts_start" names a new language of 400 KB: none of them is kept.
void TestWsClientFaults::clipsOfLanguagesNeverAskedForAreNotKept()
{
	auto *flooder = new SteadyFlooder;
	flooder->send = [](TestWsServer &server, qint64 round) {
		const QString language = QString::number(round) + QString(400 * 1000, QLatin1Char('x'));
		server.sendText(QStringLiteral(R"({"type":"tts_start","language":"%1","clipId":1})").arg(language));
	};
	ThreadedSession session(flooder, ClientHarness::targetsOf({"es"}));
	QTRY_VERIFY_WITH_TIMEOUT(session.client->currentState() == WsState::Connected, kWaitMs);

	ThreadWatch watch;
	watch.run(this, kFloodMs);
	QVERIFY(watch.finished);
	qInfo("clips of unasked languages: resident growth %.1f MiB in %d ms", double(watch.residentGrowth) / kMiB,
	      kFloodMs);
	QVERIFY2(watch.residentGrowth < 64 * kMiB, qPrintable(QString::number(watch.residentGrowth)));
	QCOMPARE(session.client->currentState(), WsState::Connected);
}

QTEST_GUILESS_MAIN(TestWsClientFaults)
#include "tst_wsclient_faults.moc"
#include "support/process_memory.h"
