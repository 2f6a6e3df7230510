// SPDX-License-Identifier: GPL-2.0-or-later
// The development service under load and abuse, run as its own process and
// reached through real sockets, most of them written at the byte level: what a
// connection costs before "auth", how much a client may announce and send,
// how long an opening may take, what happens to a client that stops reading,
// to wrong keys in a row, to malformed JSON, to unmasked frames and to more
// connections than the process has files for. Every count and wait is bounded.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <list>
#include <thread>
#include <utility>

#include "devservice_process.h"
#include "scenario_service.h"
#include "raw_ws_client.h"
#include "session/ws_client.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer keeps freed memory in quarantine: resident size
// says nothing about what the service holds, so it is printed, not bounded.
constexpr bool kMemoryTells = false;
#else
constexpr bool kMemoryTells = true;
#endif
constexpr int kWaitMs = 5000;
constexpr qint64 kMiB = 1024 * 1024;
// The service's bounds, as its --help states them.
constexpr int kOpeningTimeoutMs = 3000;
constexpr int kAuthTimeoutMs = 5000;
constexpr int kFreeWrongKeys = 3;
constexpr int kWrongKeyIntervalMs = 1000;
constexpr int kMaxStalledMs = 5000;
constexpr int kCloseProtocolError = 1002;
constexpr int kCloseWrongData = 1007;
constexpr int kCloseTooBig = 1009;
// Time for a bound to act beyond its own length.
constexpr int kSlackMs = 1500;

QJsonObject noEvents()
{
	return QJsonObject{{"events", QJsonArray()}};
}

// Waits for the service's log to show the text.
bool logShows(DevServiceProcess &service, const char *text)
{
	return QTest::qWaitFor([&] { return service.log().contains(QLatin1String(text)); }, kWaitMs);
}

// Opens a connection, signed in with the right key when authenticated is true.
bool openClient(RawWsClient &client, const ScenarioService &scenario, bool authenticated)
{
	if (!client.open(scenario.service.url(), kWaitMs))
		return false;
	if (!authenticated)
		return true;
	client.sendAuth(DevServiceProcess::kKey);
	return client.readType(kWaitMs) == QLatin1String("auth_ok");
}

QString authErrorOf(RawWsClient &client, int timeoutMs)
{
	const RawWsClient::Frame frame = client.readFrame(timeoutMs);
	const QJsonObject message = QJsonDocument::fromJson(frame.payload).object();
	return message.value("type").toString() == QLatin1String("auth_error") ? message.value("error").toString()
									       : QString();
}

// The plug-in's session client, on the test's thread.
class Client {
public:
	Client() { qRegisterMetaType<WsState>("WsState"); }
	~Client() { client.disconnectFromServer(); }

	void connect(const QUrl &url)
	{
		client.connectToServer(DevServiceProcess::kKey, url.toString(), QStringLiteral("en"), QJsonArray(),
				       QStringLiteral("translated"));
	}
	bool waitFor(WsState state, int timeoutMs = kWaitMs)
	{
		return QTest::qWaitFor([&] { return client.currentState() == state; }, timeoutMs);
	}

	WSClient client{nullptr};
	QSignalSpy errors{&client, &WSClient::errorOccurred};
};

}

class TestDevServiceBounds : public QObject {
	Q_OBJECT

private slots:
	void connectionsBeforeAuthLoadNoRecogniser();
	void sessionsBeyondTheBoundAreRefusedWithAReason();
	void oversizeFramesAreRefusedFromTheirHeader_data();
	void oversizeFramesAreRefusedFromTheirHeader();
	void unmaskedClientFramesAreRefused_data();
	void unmaskedClientFramesAreRefused();
	void malformedJsonIsAnsweredAndClosed_data();
	void malformedJsonIsAnsweredAndClosed();
	void unfinishedOpeningsAndSilentSocketsAreClosed();
	void clientThatStopsReadingIsCut_data();
	void clientThatStopsReadingIsCut();
	void wrongKeysFromAnAddressAreSlowed();
	void moreConnectionsThanFilesNeitherSpinNorLockOut();
	void floodsOfOneConnectionAreClosed_data();
	void floodsOfOneConnectionAreClosed();
	void wrongKeysOfClosedConnectionsDoNotHoldTheRightOne();
	void connectionChurnKeepsNoClientOut();
};

// Recognisers are lent only to authenticated sessions: twenty openings without
// "auth" cost the live service next to nothing.
void TestDevServiceBounds::connectionsBeforeAuthLoadNoRecogniser()
{
	DevServiceProcess service;
	QVERIFY(service.start({QStringLiteral("--live")}, ScenarioService::kStartMs));
	const qint64 before = service.residentBytes();
	std::list<RawWsClient> clients(20);
	for (RawWsClient &client : clients)
		QVERIFY(client.open(service.url(), kWaitMs));
	QTest::qWait(300);
	const qint64 open = service.residentBytes();
	qInfo("live service: %.1f MB resident, %.1f MB with 20 unauthenticated connections", before / 1e6, open / 1e6);
	// Less than one recogniser's model (about 95 MB) for all twenty.
	QVERIFY2(!kMemoryTells || open - before < 20 * kMiB, qPrintable(QString::number((open - before) / 1e6)));
	QVERIFY(!service.log().contains(QLatin1String("loading recogniser")));

	RawWsClient good;
	QVERIFY(good.open(service.url(), kWaitMs));
	good.sendAuth(DevServiceProcess::kKey);
	QCOMPARE(good.readType(kWaitMs), QStringLiteral("auth_ok"));
	QVERIFY(service.stop());
}

void TestDevServiceBounds::sessionsBeyondTheBoundAreRefusedWithAReason()
{
	ScenarioService scenario(noEvents(), {QStringLiteral("--max-sessions"), QStringLiteral("2")});
	QVERIFY(scenario.started);
	Client first;
	Client second;
	first.connect(scenario.service.url());
	second.connect(scenario.service.url());
	QVERIFY(first.waitFor(WsState::Connected));
	QVERIFY(second.waitFor(WsState::Connected));
	Client third;
	third.connect(scenario.service.url());
	QTRY_COMPARE_WITH_TIMEOUT(third.errors.count(), 1, kWaitMs);
	QCOMPARE(third.errors.at(0).at(0).toString(),
		 QStringLiteral("Auth failed: The service is busy: all 2 sessions are in use; try again later"));
	QVERIFY(third.waitFor(WsState::Disconnected));

	// A place that frees up serves the next session.
	first.client.disconnectFromServer();
	QVERIFY(first.waitFor(WsState::Disconnected));
	Client fourth;
	QTest::qWait(200);
	fourth.connect(scenario.service.url());
	QVERIFY(fourth.waitFor(WsState::Connected));
	QVERIFY(scenario.service.stop());
}

void TestDevServiceBounds::oversizeFramesAreRefusedFromTheirHeader_data()
{
	QTest::addColumn<bool>("authFirst");
	QTest::addColumn<int>("opcode");
	QTest::addColumn<qint64>("announced");
	QTest::newRow("300 MiB binary frame before auth") << false << RawWsClient::kBinary << 300 * kMiB;
	QTest::newRow("128 MiB text message before auth") << false << RawWsClient::kText << 128 * kMiB;
	QTest::newRow("64 KiB binary frame before auth") << false << RawWsClient::kBinary << 64 * 1024ll;
	QTest::newRow("300 MiB binary frame after auth") << true << RawWsClient::kBinary << 300 * kMiB;
	QTest::newRow("2 MiB text message after auth") << true << RawWsClient::kText << 2 * kMiB;
}

// The frame announces its length and a few MB follow: the service must refuse
// it from the header, hold none of it, and close the socket.
void TestDevServiceBounds::oversizeFramesAreRefusedFromTheirHeader()
{
	QFETCH(bool, authFirst);
	QFETCH(int, opcode);
	QFETCH(qint64, announced);
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	const qint64 before = scenario.service.residentBytes();
	RawWsClient client;
	QVERIFY(openClient(client, scenario, authFirst));
	client.announceFrame(opcode, announced);
	const QByteArray piece(kMiB, 'a');
	qint64 written = 0;
	for (int i = 0; i < 4 && client.writeRaw(piece, 1000); ++i)
		written += piece.size();
	QCOMPARE(client.readCloseCode(kWaitMs), kCloseTooBig);
	QVERIFY(client.waitClosed(kWaitMs));
	const qint64 after = scenario.service.residentBytes();
	qInfo("%lld bytes written after the header; service %.1f MB before, %.1f MB after",
	      static_cast<long long>(written), before / 1e6, after / 1e6);
	QVERIFY2(!kMemoryTells || after - before < 32 * kMiB, qPrintable(QString::number((after - before) / 1e6)));
	QVERIFY(logShows(scenario.service, "too large, closed"));
	QVERIFY(scenario.service.stop());
}

void TestDevServiceBounds::unmaskedClientFramesAreRefused_data()
{
	QTest::addColumn<bool>("authFirst");
	QTest::newRow("before auth") << false;
	QTest::newRow("after auth") << true;
}

void TestDevServiceBounds::unmaskedClientFramesAreRefused()
{
	QFETCH(bool, authFirst);
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	RawWsClient client;
	QVERIFY(openClient(client, scenario, authFirst));
	if (authFirst) {
		client.sendFrame(RawWsClient::kBinary, QByteArray(320, '\x01'), false);
	} else {
		const QJsonObject auth{{"type", "auth"}, {"apiKey", DevServiceProcess::kKey}};
		client.sendFrame(RawWsClient::kText, QJsonDocument(auth).toJson(QJsonDocument::Compact), false);
	}
	QCOMPARE(client.readCloseCode(kWaitMs), kCloseProtocolError);
	QVERIFY(client.waitClosed(kWaitMs));
	QVERIFY(logShows(scenario.service, "unmasked client frame"));
	QVERIFY(scenario.service.stop());
}

void TestDevServiceBounds::malformedJsonIsAnsweredAndClosed_data()
{
	QTest::addColumn<bool>("authFirst");
	QTest::addColumn<QByteArray>("text");
	QTest::addColumn<QString>("answer");
	QTest::newRow("cut-off object before auth")
		<< false << QByteArray(R"({"type":"auth",)") << QStringLiteral("Bad message: ");
	QTest::newRow("array before auth")
		<< false << QByteArray("[1,2]") << QStringLiteral("Bad message: not a JSON object");
	QTest::newRow("cut-off object after auth") << true << QByteArray(R"({"type":"config_update")") << QString();
}

// Before "auth", the refusal the plug-in shows as "Auth failed: Bad message: …";
// either way the connection ends with 1007.
void TestDevServiceBounds::malformedJsonIsAnsweredAndClosed()
{
	QFETCH(bool, authFirst);
	QFETCH(QByteArray, text);
	QFETCH(QString, answer);
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	RawWsClient client;
	QVERIFY(openClient(client, scenario, authFirst));
	client.sendFrame(RawWsClient::kText, text);
	if (!answer.isEmpty())
		QVERIFY2(authErrorOf(client, kWaitMs).startsWith(answer), qPrintable(answer));
	QCOMPARE(client.readCloseCode(kWaitMs), kCloseWrongData);
	QVERIFY(client.waitClosed(kWaitMs));
	QVERIFY(logShows(scenario.service, "malformed message"));
	QVERIFY(scenario.service.stop());
}

// Silent TCP connections, openings cut off halfway or too long, and openings
// never followed by "auth" are all closed within their bounds.
void TestDevServiceBounds::unfinishedOpeningsAndSilentSocketsAreClosed()
{
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	const QUrl url = scenario.service.url();
	QElapsedTimer clock;
	clock.start();
	std::list<RawWsClient> silent(20);
	std::list<RawWsClient> halfOpened(20);
	std::list<RawWsClient> noAuth(10);
	for (RawWsClient &client : silent)
		QVERIFY(client.connectTcp(url, kWaitMs));
	for (RawWsClient &client : halfOpened) {
		QVERIFY(client.connectTcp(url, kWaitMs));
		client.sendPartialOpening(url);
	}
	for (RawWsClient &client : noAuth)
		QVERIFY(client.open(url, kWaitMs));
	RawWsClient endless;
	QVERIFY(endless.connectTcp(url, kWaitMs));
	QVERIFY(!endless.writeRaw("GET /ws/audio-pipeline HTTP/1.1\r\n" + QByteArray(16 * 1024, 'x'), 2000) ||
		endless.waitClosed(kWaitMs));
	QVERIFY(endless.waitClosed(kWaitMs));
	QVERIFY(clock.elapsed() < kOpeningTimeoutMs);

	for (RawWsClient &client : silent)
		QVERIFY(client.waitClosed(static_cast<int>(kOpeningTimeoutMs + kSlackMs - clock.elapsed())));
	for (RawWsClient &client : halfOpened)
		QVERIFY(client.waitClosed(static_cast<int>(kOpeningTimeoutMs + kSlackMs - clock.elapsed())));
	const qint64 openingsClosedMs = clock.elapsed();
	QVERIFY2(openingsClosedMs >= kOpeningTimeoutMs - 500, qPrintable(QString::number(openingsClosedMs)));
	for (RawWsClient &client : noAuth)
		QVERIFY(client.waitClosed(static_cast<int>(kAuthTimeoutMs + kSlackMs - clock.elapsed())));
	qInfo("openings closed after %lld ms, connections without auth after %lld ms",
	      static_cast<long long>(openingsClosedMs), static_cast<long long>(clock.elapsed()));
	QVERIFY(logShows(scenario.service, "no \"auth\" within"));
	QVERIFY(scenario.service.stop());
}

void TestDevServiceBounds::clientThatStopsReadingIsCut_data()
{
	const QString words = QStringLiteral("one two three four five six seven eight nine ten ").repeated(6);
	QTest::addColumn<QJsonObject>("events");
	QTest::addColumn<int>("earliestMs");
	QTest::addColumn<int>("latestMs");
	// Past the size bound at once.
	QTest::newRow("a megabyte every 100 ms")
		<< QJsonObject{{"repeatEvery", 0.1},
			       {"events",
				QJsonArray{QJsonObject{
					{"at", 0.0}, {"fault", "oversize"}, {"binary", true}, {"bytes", int(kMiB)}}}}}
		<< 0 << kMaxStalledMs / 2;
	// Speech holds back in its clip while the client is behind, so only the time bound cuts it.
	QTest::newRow("a long speech clip") << QJsonObject{{"events", QJsonArray{QJsonObject{{"at", 0.0},
											     {"type", "speech"},
											     {"language", "en"},
											     {"clipId", 1},
											     {"text", words}}}}}
					    << kMaxStalledMs - 500 << kMaxStalledMs + kSlackMs;
}

// A client that authenticates and then never reads: the service cuts it,
// logs it, and its memory stays bounded.
void TestDevServiceBounds::clientThatStopsReadingIsCut()
{
	QFETCH(QJsonObject, events);
	QFETCH(int, earliestMs);
	QFETCH(int, latestMs);
	ScenarioService scenario(events);
	QVERIFY(scenario.started);
	const qint64 before = scenario.service.residentBytes();
	RawWsClient reader;
	reader.setReceiveBuffer(4096);
	QVERIFY(reader.open(scenario.service.url(), kWaitMs));
	reader.sendAuth(DevServiceProcess::kKey);
	QElapsedTimer clock;
	clock.start();
	qint64 peak = 0;
	QVERIFY(QTest::qWaitFor(
		[&] {
			peak = std::max(peak, scenario.service.residentBytes());
			return scenario.service.log().contains(QLatin1String("the client does not read"));
		},
		latestMs));
	const qint64 cutMs = clock.elapsed();
	qInfo("cut after %lld ms; service %.1f MB before, at most %.1f MB", static_cast<long long>(cutMs), before / 1e6,
	      peak / 1e6);
	QVERIFY2(cutMs >= earliestMs, qPrintable(QString::number(cutMs)));
	QVERIFY2(!kMemoryTells || peak - before < 64 * kMiB, qPrintable(QString::number(peak / 1e6)));
	QVERIFY(reader.waitClosed(kWaitMs));
	QVERIFY(scenario.service.stop());
}

// After a few wrong keys from one address its keys wait their turn, one a
// second; a right key after them is still accepted.
void TestDevServiceBounds::wrongKeysFromAnAddressAreSlowed()
{
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	constexpr int kGuesses = 6;
	std::list<RawWsClient> guesses(kGuesses);
	for (RawWsClient &client : guesses)
		QVERIFY(client.open(scenario.service.url(), kWaitMs));
	QElapsedTimer clock;
	clock.start();
	for (RawWsClient &client : guesses)
		client.sendAuth(QStringLiteral("dev_test_guess"));
	RawWsClient right;
	QVERIFY(right.open(scenario.service.url(), kWaitMs));
	right.sendAuth(DevServiceProcess::kKey);
	QList<qint64> refusedAtMs;
	for (RawWsClient &client : guesses) {
		QCOMPARE(authErrorOf(client, kGuesses * kWrongKeyIntervalMs + kSlackMs),
			 QStringLiteral("Invalid API key"));
		refusedAtMs.append(clock.elapsed());
	}
	QCOMPARE(right.readType(kWrongKeyIntervalMs + kSlackMs), QStringLiteral("auth_ok"));
	const qint64 acceptedMs = clock.elapsed();
	QStringList times;
	for (qint64 ms : refusedAtMs)
		times.append(QString::number(ms));
	qInfo("refusals at %s ms; right key accepted at %lld ms", qPrintable(times.join(QLatin1Char(' '))),
	      static_cast<long long>(acceptedMs));
	for (int i = 0; i < kGuesses; ++i) {
		const qint64 earliest = std::max(0, (i - kFreeWrongKeys + 1) * kWrongKeyIntervalMs - 150);
		QVERIFY2(refusedAtMs.at(i) >= earliest,
			 qPrintable(QStringLiteral("guess %1 at %2 ms").arg(i).arg(refusedAtMs.at(i))));
	}
	QVERIFY(refusedAtMs.at(kFreeWrongKeys - 1) < 500);
	QVERIFY(logShows(scenario.service, "wrong keys from 127.0.0.1"));
	QVERIFY(scenario.service.stop());
}

// Ten times more silent connections than the file limit leaves room for: the
// oldest make way, the service stays idle, and the plug-in still gets in.
void TestDevServiceBounds::moreConnectionsThanFilesNeitherSpinNorLockOut()
{
	constexpr int kConnections = 400;
	constexpr int kFileLimit = 256;
	ScenarioService scenario(noEvents(), {}, kFileLimit);
	QVERIFY(scenario.started);
	const QRegularExpression boundLine(QStringLiteral("at most (\\d+) open connections"));
	const int bound = boundLine.match(scenario.service.log()).captured(1).toInt();
	QVERIFY(bound > 0 && bound < kConnections / 4);
	const QUrl url = scenario.service.url();
	std::list<RawWsClient> silent(kConnections);
	for (RawWsClient &client : silent)
		client.socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
	QTest::qWait(1000);
	const double processorBefore = scenario.service.processorSeconds();
	QTest::qWait(1000);
	const double busySeconds = scenario.service.processorSeconds() - processorBefore;
	const qint64 files = QDir(QStringLiteral("/proc/%1/fd").arg(scenario.service.processId()))
				     .entryList(QDir::NoDotAndDotDot | QDir::System)
				     .size();
	qInfo("%d silent connections at a limit of %d files: %lld files open (at most %d connections), %.2f s of "
	      "processor time in 1 s",
	      kConnections, kFileLimit, static_cast<long long>(files), bound, busySeconds);
	QVERIFY2(busySeconds < 0.2, qPrintable(QString::number(busySeconds)));
	QVERIFY(files < kFileLimit);
	// The bound kept accepting from ever running out of files.
	QVERIFY(!scenario.service.log().contains(QLatin1String("cannot accept")));
	Client client;
	client.connect(url);
	QVERIFY(client.waitFor(WsState::Connected));
	QVERIFY(scenario.service.stop());
}

namespace {

// The service's peak resident size (VmHWM), from /proc.
qint64 peakResidentOf(qint64 pid)
{
	QFile status(QStringLiteral("/proc/%1/status").arg(pid));
	if (!status.open(QIODevice::ReadOnly))
		return -1;
	const QRegularExpression line(QStringLiteral("VmHWM:\\s+(\\d+) kB"));
	return line.match(QString::fromLatin1(status.readAll())).captured(1).toLongLong() * 1024;
}

constexpr int kClosePolicy = 1008;

}

void TestDevServiceBounds::floodsOfOneConnectionAreClosed_data()
{
	QTest::addColumn<bool>("authFirst");
	QTest::addColumn<int>("connections");
	QTest::addColumn<QByteArray>("first");
	QTest::addColumn<QByteArray>("flood");
	QTest::addColumn<QString>("reason");

	const QByteArray hello = RawWsClient::frameBytes(RawWsClient::kText, R"({"type":"hello"})");
	QTest::newRow("16 KiB binary frames before auth")
		<< false << 1 << QByteArray()
		<< RawWsClient::frameBytes(RawWsClient::kBinary, QByteArray(16 * 1024, '\x01'))
		<< "binary frame before auth";
	QTest::newRow("messages after the first before auth")
		<< false << 1 << hello << hello << "a second message before auth";
	QTest::newRow("pings from 20 connections before auth")
		<< false << 20 << QByteArray() << RawWsClient::frameBytes(RawWsClient::kPing, QByteArray(125, 'p'))
		<< "control frames too fast";
	QTest::newRow("pongs after auth")
		<< true << 1 << QByteArray() << RawWsClient::frameBytes(RawWsClient::kPong, QByteArray(125, 'p'))
		<< "control frames too fast";
}

// Each connection is bounded before "auth" as after it: what a client sends
// as fast as it can is refused and the connection closed, and the service's
// memory stays where it was.
void TestDevServiceBounds::floodsOfOneConnectionAreClosed()
{
	QFETCH(bool, authFirst);
	QFETCH(int, connections);
	QFETCH(QByteArray, first);
	QFETCH(QByteArray, flood);
	QFETCH(QString, reason);
	constexpr int kFloodMs = 2000;
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	const qint64 before = scenario.service.residentBytes();
	std::list<RawWsClient> clients(connections);
	QElapsedTimer clock;
	clock.start();
	qint64 sent = 0;
	for (RawWsClient &client : clients) {
		QVERIFY(openClient(client, scenario, authFirst));
		if (!first.isEmpty())
			QVERIFY(client.writeRaw(first, kWaitMs));
		sent += client.flood(flood, kFloodMs);
	}
	const qint64 floodMs = clock.elapsed();
	for (RawWsClient &client : clients) {
		QCOMPARE(client.readCloseCode(kWaitMs), kClosePolicy);
		QVERIFY(client.waitClosed(kWaitMs));
	}
	const qint64 peak = peakResidentOf(scenario.service.processId());
	qInfo("%lld bytes sent in %lld ms over %d connections; service %.1f MB before, peak %.1f MB",
	      static_cast<long long>(sent), static_cast<long long>(floodMs), connections, before / 1e6, peak / 1e6);
	QVERIFY2(!kMemoryTells || peak - before < 32 * kMiB, qPrintable(QString::number((peak - before) / 1e6)));
	QTRY_COMPARE_WITH_TIMEOUT(scenario.service.log().count(reason + QStringLiteral(", closed")), connections,
				  kWaitMs);
	QVERIFY(scenario.service.stop());
}

// A hundred wrong keys in under a second, each connection closed 0.3 s after
// its "auth": the turns they booked go with them, and the plug-in's right key
// is answered within its own wait for an answer.
void TestDevServiceBounds::wrongKeysOfClosedConnectionsDoNotHoldTheRightOne()
{
	constexpr int kGuesses = 100;
	constexpr int kGuessEveryMs = 9;
	constexpr int kClosedAfterMs = 300;
	constexpr int kPluginAnswerWaitMs = 10000;
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	std::list<std::pair<RawWsClient, QElapsedTimer>> guesses;
	const auto closeOld = [&](qint64 olderThanMs) {
		for (auto &[client, sentAt] : guesses) {
			if (client.isOpen() && sentAt.elapsed() >= olderThanMs)
				client.socket.abort();
		}
	};
	for (int i = 0; i < kGuesses; ++i) {
		auto &[client, sentAt] = guesses.emplace_back();
		QVERIFY(client.open(scenario.service.url(), kWaitMs));
		client.sendAuth(QStringLiteral("dev_test_guess"));
		sentAt.start();
		closeOld(kClosedAfterMs);
		QTest::qWait(kGuessEveryMs);
	}
	Client plugin;
	QElapsedTimer clock;
	clock.start();
	plugin.connect(scenario.service.url());
	while (plugin.client.currentState() != WsState::Connected && clock.elapsed() < kPluginAnswerWaitMs) {
		closeOld(kClosedAfterMs);
		QTest::qWait(10);
	}
	const qint64 acceptedMs = clock.elapsed();
	qInfo("right key answered %lld ms after %d wrong ones", static_cast<long long>(acceptedMs), kGuesses);
	QCOMPARE(plugin.client.currentState(), WsState::Connected);
	QVERIFY(plugin.errors.isEmpty());
	QVERIFY(scenario.service.stop());
}

namespace {

// Opens WebSocket connections one after another and never sends "auth",
// keeping each until the service closes it, until told to stop.
void churn(const QUrl &url, const std::atomic<bool> &stop, std::atomic<int> &opened)
{
	constexpr int kKept = 64;
	std::list<RawWsClient> kept;
	while (!stop.load()) {
		kept.remove_if([](const RawWsClient &client) { return !client.isOpen(); });
		if (static_cast<int>(kept.size()) >= kKept)
			kept.pop_front();
		if (kept.emplace_back().open(url, 2000))
			opened.fetch_add(1);
	}
}

}

// Four threads churn connections that never authenticate; ten plug-in
// sessions in a row, each sending "auth" at once, all get in.
void TestDevServiceBounds::connectionChurnKeepsNoClientOut()
{
	constexpr int kSessions = 10;
	constexpr int kThreads = 4;
	constexpr int kPluginAnswerWaitMs = 10000;
	ScenarioService scenario(noEvents());
	QVERIFY(scenario.started);
	std::atomic<bool> stop{false};
	std::atomic<int> opened{0};
	std::list<std::thread> churners;
	for (int i = 0; i < kThreads; ++i)
		churners.emplace_back(churn, scenario.service.url(), std::cref(stop), std::ref(opened));
	QTest::qWait(500);
	int gotIn = 0;
	QList<qint64> times;
	for (int i = 0; i < kSessions; ++i) {
		Client plugin;
		QElapsedTimer clock;
		clock.start();
		plugin.connect(scenario.service.url());
		gotIn += plugin.waitFor(WsState::Connected, kPluginAnswerWaitMs) ? 1 : 0;
		times.append(clock.elapsed());
	}
	stop.store(true);
	for (std::thread &churner : churners)
		churner.join();
	QStringList shown;
	for (qint64 ms : times)
		shown.append(QString::number(ms));
	qInfo("%d of %d sessions got in while %d churned connections opened; times %s ms", gotIn, kSessions,
	      opened.load(), qPrintable(shown.join(QLatin1Char(' '))));
	if (qEnvironmentVariableIsSet("PARLANTA_SHOW_LOG"))
		qInfo("%s", qPrintable(scenario.service.log()));
	QCOMPARE(gotIn, kSessions);
	QVERIFY(opened.load() > kSessions);
	QVERIFY(scenario.service.stop());
}

QTEST_GUILESS_MAIN(TestDevServiceBounds)
#include "tst_dev_service_bounds.moc"
