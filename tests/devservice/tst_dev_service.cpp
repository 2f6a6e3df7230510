// SPDX-License-Identifier: GPL-2.0-or-later
// The development service in scenario mode, run as its own process, against
// the plug-in's real session client (and a plain WebSocket where the client
// would hide what the service sent): the key check, the timing and order of a
// scenario's messages, the uplink recording, and every fault a scenario can ask for.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QtEndian>
#include <QtTest>

#include <cmath>

#include "devservice_process.h"
#include "scenario_service.h"
#include "session/ws_client.h"
#include "support/log_capture.h"

namespace {

// Checks the service from outside: each test starts its own process through ScenarioService,
// requires started before it connects, and compares signals, files or log text with what it asked
// for. Client signs in and records states, errors and successful sign-ins in spies; two tests
// speak JSON over a bare QWebSocket instead. A _data method fills the table that QFETCH reads in
// the test of the same name, so column names and types must agree. The waits run the event loop,
// without which no signal would arrive.
constexpr int kWaitMs = 5000;
// Long enough for an answer that should not come.
constexpr int kSilenceMs = 1500;
// A message may be this much early or late against its scenario time: the
// scenario's clock starts when "auth_ok" is sent, the test's when it arrives.
constexpr qint64 kToleranceMs = 150;
// Samples per second of the clips: tone(kClipRate * 2 / 5) is 8820 samples, or 0.4 s.
constexpr int kClipRate = 22050;

// A 16-bit little-endian mono sine. It is the same on every call and peaks at 8000, far from the
// 16-bit limits, so a test can compare samples without clipping getting in the way.
QByteArray tone(int samples)
{
	QByteArray pcm(samples * 2, Qt::Uninitialized);
	for (int i = 0; i < samples; ++i)
		qToLittleEndian<qint16>(static_cast<qint16>(8000 * std::sin(i * 0.05)), pcm.data() + 2 * i);
	return pcm;
}

// Puts the 44-byte header of a mono 16-bit PCM WAV file before the samples. The order of the put
// calls is the file layout, so none of them can move.
QByteArray wavOf(int sampleRate, const QByteArray &pcm)
{
	QByteArray wav("RIFF");
	auto put32 = [&wav](quint32 v) {
		char b[4];
		qToLittleEndian(v, b);
		wav.append(b, 4);
	};
	auto put16 = [&wav](quint16 v) {
		char b[2];
		qToLittleEndian(v, b);
		wav.append(b, 2);
	};
	// The RIFF size leaves out its own eight bytes: 44 - 8 = 36, plus the samples. A clip of 17640
	// bytes gives 17676.
	put32(36 + pcm.size());
	wav.append("WAVEfmt ");
	put32(16);
	put16(1);
	put16(1);
	put32(sampleRate);
	// Bytes per second: one channel of two bytes a sample, so 44100 at a rate of 22050.
	put32(sampleRate * 2);
	put16(2);
	put16(16);
	wav.append("data");
	put32(pcm.size());
	return wav + pcm;
}

// The file is closed on return, so the service can read it as soon as this gives true. A short
// write counts as failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
	QFile file(path);
	return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QJsonArray spanishTarget()
{
	return QJsonArray{QJsonObject{{"code", "es"}, {"dubbing", true}, {"captions", true}}};
}

// The plug-in's session client on the test's thread.
class Client {
public:
	Client() { qRegisterMetaType<WsState>("WsState"); }
	// The body runs before the members are destroyed, so the client and its spies still exist
	// while it disconnects.
	~Client() { client.disconnectFromServer(); }

	// Starts a connection and leaves the outcome to signals: callers wait with waitFor() or on a
	// spy before they check anything.
	void connect(const QUrl &url, const QString &key = DevServiceProcess::kKey)
	{
		client.connectToServer(key, url.toString(), QStringLiteral("en"), spanishTarget(),
				       QStringLiteral("translated"));
	}
	// Polls the current state, so a state already reached passes at once, and one that is left
	// again between two polls can be missed. Wait for states that last.
	bool waitFor(WsState state, int timeoutMs = kWaitMs)
	{
		return QTest::qWaitFor([&] { return client.currentState() == state; }, timeoutMs);
	}

	// Declared before the spies because they are built on its address; destruction runs the other
	// way round, spies first.
	WSClient client{nullptr};
	QSignalSpy states{&client, &WSClient::stateChanged};
	QSignalSpy errors{&client, &WSClient::errorOccurred};
	QSignalSpy auths{&client, &WSClient::authSucceeded};
};

QJsonObject eventsOnly(const QJsonArray &events)
{
	return QJsonObject{{"events", events}};
}

}

class TestDevService : public QObject {
	Q_OBJECT

private slots:
	void keyDecidesAuthentication_data();
	void keyDecidesAuthentication();
	void scenarioPlaysInOrderAndOnTime();
	void repeatedScenarioGivesEachRoundItsClipIds();
	void speechWithHeaderLikeBytesKeepsItsSamples();
	void recordingHoldsTheUplinkAsSent_data();
	void recordingHoldsTheUplinkAsSent();
	void openingFaults_data();
	void openingFaults();
	void sessionFaults();
	void oversizeMessagesArriveWhole_data();
	void oversizeMessagesArriveWhole();
	void keyIsNeverPrinted();
};

void TestDevService::keyDecidesAuthentication_data()
{
	QTest::addColumn<QString>("key");
	QTest::addColumn<bool>("accepted");
	QTest::newRow("the service's key") << DevServiceProcess::kKey << true;
	QTest::newRow("another key") << QStringLiteral("dev_test_wrong") << false;
	// The prefix and the empty key would pass a comparison that stops at the end of the shorter
	// string.
	QTest::newRow("a prefix of the key") << DevServiceProcess::kKey.left(5) << false;
	QTest::newRow("empty") << QString() << false;
}

void TestDevService::keyDecidesAuthentication()
{
	QFETCH(QString, key);
	QFETCH(bool, accepted);
	ScenarioService scenario(eventsOnly({}), {QStringLiteral("--max-target-languages"), QStringLiteral("5")});
	QVERIFY(scenario.started);
	Client client;
	client.connect(scenario.service.url(), key);
	if (accepted) {
		QVERIFY(client.waitFor(WsState::Connected));
		QCOMPARE(client.auths.count(), 1);
		// The third argument of authSucceeded is the language limit, here the 5 given on the
		// command line.
		QCOMPARE(client.auths.at(0).at(2).toInt(), 5);
		return;
	}
	QTRY_COMPARE_WITH_TIMEOUT(client.errors.count(), 1, kWaitMs);
	QCOMPARE(client.errors.at(0).at(0).toString(), QStringLiteral("Auth failed: Invalid API key"));
	QVERIFY(client.waitFor(WsState::Disconnected));
	// A refused key is final: no reconnection follows.
	QTest::qWait(kSilenceMs);
	// Looks through every state recorded since the start, not just the current one, so a short
	// retry during the silence would show too.
	for (const QList<QVariant> &arguments : client.states)
		QVERIFY(arguments.at(0).value<WsState>() != WsState::Reconnecting);
	QCOMPARE(client.auths.count(), 0);
}

// All signals write to one list as "what@ms". That makes the order between different signals
// visible, which separate spies could not show.
void TestDevService::scenarioPlaysInOrderAndOnTime()
{
	QTemporaryDir dir;
	// 8820 samples, 17640 bytes, 0.4 s of sound.
	const QByteArray clipPcm = tone(kClipRate * 2 / 5);
	QVERIFY(writeFile(dir.filePath(QStringLiteral("clip.wav")), wavOf(kClipRate, clipPcm)));
	const QJsonArray events{
		QJsonObject{{"at", 0.3}, {"type", "transcript_interim"}, {"text", "hello"}},
		QJsonObject{{"at", 0.5},
			    {"type", "transcript_final"},
			    {"text", "Hello world"},
			    {"translations", QJsonObject{{"es", "Hola mundo"}}}},
		QJsonObject{{"at", 0.6},
			    {"type", "caption"},
			    {"language", "es"},
			    {"text", "Hola mundo"},
			    {"clipId", 4},
			    {"duration", 0.4}},
		QJsonObject{{"at", 0.6},
			    {"type", "speech"},
			    {"language", "es"},
			    {"clipId", 4},
			    {"wav", dir.filePath(QStringLiteral("clip.wav"))}},
		QJsonObject{{"at", 1.3}, {"type", "limit_warning"}, {"feature", "dubbing"}, {"minutesRemaining", 5}},
		QJsonObject{{"at", 1.5}, {"type", "limit_reached"}, {"feature", "dubbing"}},
		QJsonObject{{"at", 1.8},
			    {"type", "session_ended"},
			    {"usage", QJsonObject{{"captionMinutes", 1.5}, {"dubbedMinutes", 0.25}}}},
	};
	// Fields under "authOk" show up in the service's sign-in answer; the authSucceeded handler
	// below checks the 2.
	ScenarioService scenario(QJsonObject{{"events", events}, {"authOk", QJsonObject{{"maxTargetLanguages", 2}}}});
	QVERIFY(scenario.started);

	Client client;
	QElapsedTimer clock;
	QStringList arrivals; // "what@ms"
	auto mark = [&](const QString &what) {
		arrivals.append(QStringLiteral("%1@%2").arg(what).arg(clock.elapsed()));
	};
	QByteArray speech;
	int speechRate = 0;
	QObject::connect(&client.client, &WSClient::authSucceeded,
			 [&](const QJsonObject &, const QJsonObject &, int max) {
				 // Scenario times count from sign-in, so the clock starts here, before any mark()
				 // reads it. A failing QCOMPARE in a handler leaves just the handler, but the test
				 // is still recorded as failed.
				 clock.start();
				 QCOMPARE(max, 2);
			 });
	QObject::connect(&client.client, &WSClient::transcriptInterim,
			 [&](const QString &text) { mark("interim:" + text); });
	QObject::connect(&client.client, &WSClient::transcriptFinal, [&](const QString &text, const QJsonObject &tr) {
		mark("final:" + text + "/" + tr.value("es").toString());
	});
	QObject::connect(
		&client.client, &WSClient::captionUpdated,
		[&](const QString &language, const QString &text, double duration, int clipId) {
			mark(QStringLiteral("caption:%1:%2:%3:%4").arg(language, text).arg(duration).arg(clipId));
		});
	QObject::connect(&client.client, &WSClient::ttsAudioReady,
			 [&](const QString &language, int clipId, const QByteArray &pcm, int rate) {
				 // A clip comes in several chunks and ends with an empty one. Testing speech
				 // before the append below marks the first chunk alone, so a clip leaves two
				 // entries however it is cut up.
				 if (speech.isEmpty() && !pcm.isEmpty())
					 mark(QStringLiteral("speech:%1:%2").arg(language).arg(clipId));
				 if (pcm.isEmpty())
					 mark(QStringLiteral("speech-end:%1").arg(clipId));
				 speech.append(pcm);
				 speechRate = rate;
			 });
	QObject::connect(&client.client, &WSClient::limitWarning, [&](const QString &feature, int minutes) {
		mark(QStringLiteral("warning:%1:%2").arg(feature).arg(minutes));
	});
	QObject::connect(&client.client, &WSClient::limitReached,
			 [&](const QString &feature) { mark("reached:" + feature); });
	QObject::connect(&client.client, &WSClient::sessionEnded, [&](double caption, double dubbed) {
		mark(QStringLiteral("ended:%1:%2").arg(caption).arg(dubbed));
	});

	client.connect(scenario.service.url());
	// Seven events make eight entries, since speech adds both a start and an end. The loop below
	// indexes the list and relies on this size.
	QTRY_VERIFY_WITH_TIMEOUT(arrivals.size() == 8, kWaitMs);

	// The clip lasts 0.4 s and is sent at its own pace, 0.1 s ahead.
	const QList<QPair<QString, qint64>> expected{
		{"interim:hello", 300},
		{"final:Hello world/Hola mundo", 500},
		{"caption:es:Hola mundo:0.4:4", 600},
		{"speech:es:4", 600},
		{"speech-end:4", 900},
		{"warning:dubbing:5", 1300},
		{"reached:dubbing", 1500},
		{"ended:1.5:0.25", 1800},
	};
	for (qsizetype i = 0; i < expected.size(); ++i) {
		// No expected text contains '@', so the split gives exactly two parts: "interim:hello@312"
		// becomes "interim:hello" and 312.
		const QStringList parts = arrivals.at(i).split('@');
		QCOMPARE(parts.at(0), expected.at(i).first);
		const qint64 at = parts.at(1).toLongLong();
		// For the caption due at 600 ms, an arrival from 450 to 750 ms passes.
		QVERIFY2(std::abs(at - expected.at(i).second) <= kToleranceMs,
			 qPrintable(QStringLiteral("%1 at %2 ms").arg(arrivals.at(i)).arg(expected.at(i).second)));
	}
	QCOMPARE(speechRate, kClipRate);
	// The joined chunks must equal the clip byte for byte. This needs a clip free of header-like
	// bytes, as the service alters samples in those.
	QCOMPARE(speech, clipPcm);
	// "session_ended" must leave the client disconnected, not trying to reconnect.
	QCOMPARE(client.client.currentState(), WsState::Disconnected);
}

// Round k is due at 100 + 400k ms with clip id 1 + 1000k: id 1 at 100 ms, 1001 at 500 ms, 2001 at
// 900 ms. Ids of different rounds therefore never meet in this test.
void TestDevService::repeatedScenarioGivesEachRoundItsClipIds()
{
	ScenarioService scenario(QJsonObject{
		{"repeatEvery", 0.4},
		{"events",
		 QJsonArray{QJsonObject{
			 {"at", 0.1}, {"type", "caption"}, {"language", "es"}, {"text", "uno"}, {"clipId", 1}}}}});
	QVERIFY(scenario.started);
	Client client;
	QElapsedTimer clock;
	QList<QPair<qint64, int>> captions;
	QObject::connect(&client.client, &WSClient::authSucceeded, [&] { clock.start(); });
	QObject::connect(&client.client, &WSClient::captionUpdated,
			 [&](const QString &, const QString &, double, int clipId) {
				 captions.append({clock.elapsed(), clipId});
			 });
	client.connect(scenario.service.url());
	// The scenario goes on repeating, so a fourth caption may already be there; only the first
	// three are compared.
	QTRY_VERIFY_WITH_TIMEOUT(captions.size() >= 3, kWaitMs);
	const QList<QPair<qint64, int>> expected{{100, 1}, {500, 1001}, {900, 2001}};
	for (qsizetype i = 0; i < expected.size(); ++i) {
		QCOMPARE(captions.at(i).second, expected.at(i).second);
		QVERIFY2(std::abs(captions.at(i).first - expected.at(i).first) <= kToleranceMs,
			 qPrintable(QString::number(captions.at(i).first)));
	}
}

// PCM travels unescaped: bytes that read as the header of a clip in progress
// would start a segment of their own and shift the rest of the clip by a byte.
// The service breaks such patterns by one step of one sample.
void TestDevService::speechWithHeaderLikeBytesKeepsItsSamples()
{
	QTemporaryDir dir;
	QByteArray pcm = tone(kClipRate / 5);
	// The literal is in two pieces because a hex escape takes every hex digit that follows: in one
	// piece, the 'e' would become part of the number.
	const QByteArray header("\x02"
				"es");
	// Even offsets put the pattern at the start of a sample, odd ones at its second byte, so both
	// alignments are tried.
	for (qsizetype at : {qsizetype(0), qsizetype(100), qsizetype(201), qsizetype(1000), qsizetype(1001)})
		pcm.replace(at, header.size(), header);
	QVERIFY(writeFile(dir.filePath(QStringLiteral("clip.wav")), wavOf(kClipRate, pcm)));
	ScenarioService scenario(eventsOnly({QJsonObject{{"at", 0.1},
							 {"type", "speech"},
							 {"language", "es"},
							 {"clipId", 9},
							 {"wav", dir.filePath(QStringLiteral("clip.wav"))}}}));
	QVERIFY(scenario.started);
	Client client;
	QByteArray received;
	bool ended = false;
	QObject::connect(&client.client, &WSClient::ttsAudioReady,
			 [&](const QString &, int, const QByteArray &chunk, int) {
				 received.append(chunk);
				 // Stays true once the empty closing chunk has come, whatever arrives later.
				 ended = ended || chunk.isEmpty();
			 });
	client.connect(scenario.service.url());
	QTRY_VERIFY_WITH_TIMEOUT(ended, kWaitMs);
	// Must come before the loop, which reads both buffers up to the size of pcm.
	QCOMPARE(received.size(), pcm.size());
	const auto *sent = reinterpret_cast<const qint16 *>(pcm.constData());
	const auto *got = reinterpret_cast<const qint16 *>(received.constData());
	int changed = 0;
	for (qsizetype i = 0; i < pcm.size() / 2; ++i) {
		QVERIFY2(std::abs(sent[i] - got[i]) <= 1, qPrintable(QStringLiteral("sample %1").arg(i)));
		changed += sent[i] != got[i] ? 1 : 0;
	}
	// Five places were written, and one altered sample is allowed for each. Without this bound, a
	// service that shifted every sample by one step would pass.
	QVERIFY(changed <= 5);
}

void TestDevService::recordingHoldsTheUplinkAsSent_data()
{
	QTest::addColumn<QList<int>>("frameSizes");
	// At 16000 samples a second, 10 ms is 160 samples or 320 bytes; the 60 bytes stand for a short
	// last frame.
	QTest::newRow("the client's 10 ms frames") << QList<int>{320, 320, 320, 320, 60};
	// Frames of odd length split samples between messages, and the total of 1289 bytes ends in the
	// middle of one. Padding or rounding per frame would show in the recording.
	QTest::newRow("mixed and odd sizes") << QList<int>{2, 640, 1, 319, 320, 7};
}

// Signs in by hand over a plain socket, because the test itself has to choose the size of each
// binary message.
void TestDevService::recordingHoldsTheUplinkAsSent()
{
	QFETCH(QList<int>, frameSizes);
	QTemporaryDir dir;
	const QString wavPath = dir.filePath(QStringLiteral("uplink.wav"));
	ScenarioService scenario(eventsOnly({}), {QStringLiteral("--record"), wavPath});
	QVERIFY(scenario.started);

	QWebSocket socket;
	QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);
	QSignalSpy disconnected(&socket, &QWebSocket::disconnected);
	socket.open(scenario.service.url());
	// The state check covers a connection made before the temporary spy existed, for which wait()
	// alone would report a timeout.
	QVERIFY(QSignalSpy(&socket, &QWebSocket::connected).wait(kWaitMs) ||
		socket.state() == QAbstractSocket::ConnectedState);
	socket.sendTextMessage(QString::fromUtf8(
		QJsonDocument(
			QJsonObject{{"type", "auth"}, {"apiKey", DevServiceProcess::kKey}, {"sourceLanguage", "en"}})
			.toJson(QJsonDocument::Compact)));
	// The audio may go out only after "auth_ok": the service closes a connection that sends binary
	// frames before it has signed in.
	QVERIFY(texts.wait(kWaitMs));
	QCOMPARE(QJsonDocument::fromJson(texts.at(0).at(0).toString().toUtf8()).object().value("type").toString(),
		 QStringLiteral("auth_ok"));

	QByteArray sent;
	int counter = 0;
	for (int size : frameSizes) {
		QByteArray frame(size, Qt::Uninitialized);
		// The counter runs on across frames, so byte n is 7n modulo 256 and the second 320-byte
		// frame starts at 192, not 0. Lost or swapped frames thus change the content as well as
		// the length.
		for (char &byte : frame)
			byte = static_cast<char>(counter++ * 7);
		sent.append(frame);
		socket.sendBinaryMessage(frame);
	}
	// "stop" makes the service end the session and close the socket, which the next line waits
	// for.
	socket.sendTextMessage(QStringLiteral(R"({"type":"stop"})"));
	QVERIFY(disconnected.wait(kWaitMs));

	// The test takes the .json file as the sign that the recording is finished and opens the WAV
	// only then.
	QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(wavPath + ".json"), kWaitMs);
	QFile wav(wavPath);
	QVERIFY(wav.open(QIODevice::ReadOnly));
	const QByteArray image = wav.readAll();
	QCOMPARE(image.left(4), QByteArray("RIFF"));
	// Offsets as in wavOf(): sample rate at 24, data size at 40, samples from 44. The size in the
	// header must match what was sent, not just the length of the file.
	QCOMPARE(qFromLittleEndian<quint32>(image.constData() + 24), 16000u);
	QCOMPARE(qFromLittleEndian<quint32>(image.constData() + 40), quint32(sent.size()));
	QCOMPARE(image.mid(44), sent);

	QFile countsFile(wavPath + ".json");
	QVERIFY(countsFile.open(QIODevice::ReadOnly));
	const QJsonObject counts = QJsonDocument::fromJson(countsFile.readAll()).object();
	QCOMPARE(counts.value("frames").toInt(), frameSizes.size());
	QCOMPARE(counts.value("bytes").toInt(), sent.size());
	// How often each size was sent: the first row gives 320 four times and 60 once. In the
	// service's JSON the sizes are keys and therefore strings.
	QMap<int, int> expectedSizes;
	for (int size : frameSizes)
		expectedSizes[size] += 1;
	const QJsonObject sizes = counts.value("frameSizes").toObject();
	// Comparing the number of sizes first catches a size the service reports but the test never
	// sent; the loop looks up only expected ones.
	QCOMPARE(sizes.size(), expectedSizes.size());
	for (auto entry = expectedSizes.cbegin(); entry != expectedSizes.cend(); ++entry)
		QCOMPARE(sizes.value(QString::number(entry.key())).toInt(), entry.value());
}

void TestDevService::openingFaults_data()
{
	// The client must reach heldIn, then endsIn, and still be in endsIn after waitMs. Where both
	// are the same state, the second wait passes at once.
	QTest::addColumn<QJsonArray>("handshake");
	QTest::addColumn<WsState>("heldIn");
	QTest::addColumn<WsState>("endsIn");
	QTest::addColumn<int>("waitMs");
	// A refused opening is a failed attempt: the client retries after 1 s.
	QTest::newRow("refuse") << QJsonArray{"refuse"} << WsState::Reconnecting << WsState::Reconnecting << 500;
	// The first attempt is refused and the retry accepted, so the client passes through
	// Reconnecting on its way to Connected.
	QTest::newRow("refuse once, then accept")
		<< QJsonArray{"refuse", "accept"} << WsState::Reconnecting << WsState::Connected << 0;
	QTest::newRow("stall the opening")
		<< QJsonArray{"stall"} << WsState::Connecting << WsState::Connecting << kSilenceMs;
	// Here the socket does open and only the answer to "auth" is held back, so the client gets one
	// state further than in the row above.
	QTest::newRow("stall the auth")
		<< QJsonArray{"stall-auth"} << WsState::Authenticating << WsState::Authenticating << kSilenceMs;
}

void TestDevService::openingFaults()
{
	QFETCH(QJsonArray, handshake);
	QFETCH(WsState, heldIn);
	QFETCH(WsState, endsIn);
	QFETCH(int, waitMs);
	ScenarioService scenario(QJsonObject{{"handshake", handshake}, {"events", QJsonArray{}}});
	QVERIFY(scenario.started);
	Client client;
	client.connect(scenario.service.url());
	QVERIFY(client.waitFor(heldIn));
	QVERIFY(client.waitFor(endsIn));
	// For "refuse" this is 500 ms, well inside the 1 s before the retry, so the client is still in
	// Reconnecting when it is checked.
	QTest::qWait(waitMs);
	QCOMPARE(client.client.currentState(), endsIn);
	QCOMPARE(client.auths.count(), endsIn == WsState::Connected ? 1 : 0);
}

// Faults inside an authenticated session, in one scenario: a malformed
// message is dropped by the client and the session goes on; a drop is
// retried and the scenario plays again to the new session.
void TestDevService::sessionFaults()
{
	// The last event comes after the drop. If the drop did not end the session, its text would
	// turn up among the interims.
	const QJsonArray events{
		QJsonObject{{"at", 0.1}, {"fault", "malformed"}},
		QJsonObject{{"at", 0.2}, {"type", "transcript_interim"}, {"text", "after malformed"}},
		QJsonObject{{"at", 0.4}, {"fault", "drop"}},
		QJsonObject{{"at", 0.5}, {"type", "transcript_interim"}, {"text", "never sent"}},
	};
	ScenarioService scenario(eventsOnly(events));
	QVERIFY(scenario.started);
	// Set up before the client connects, so that the warning about the malformed message is
	// caught.
	LogCapture log;
	Client client;
	QSignalSpy interims(&client.client, &WSClient::transcriptInterim);
	client.connect(scenario.service.url());
	QVERIFY(interims.wait(kWaitMs));
	QCOMPARE(interims.at(0).at(0).toString(), QStringLiteral("after malformed"));
	QVERIFY(log.contains(QStringLiteral("WSClient: bad JSON:")));
	// Has to run before the drop, which follows 0.2 s after the interim just received.
	QCOMPARE(client.client.currentState(), WsState::Connected);

	// This wait must come first: the old session is still Connected here, so waiting for Connected
	// straight away would pass without any reconnection.
	QVERIFY(client.waitFor(WsState::Reconnecting));
	QVERIFY(client.waitFor(WsState::Connected));
	// wait() sees only signals that arrive after it is called. The new session sends its interim
	// 0.2 s after sign-in, which leaves time to get here.
	QVERIFY(interims.wait(kWaitMs));
	// Exactly two, one for each session: the text after the drop was not sent.
	QCOMPARE(interims.size(), 2);
	QCOMPARE(interims.at(1).at(0).toString(), QStringLiteral("after malformed"));
	QCOMPARE(client.auths.count(), 2);
}

void TestDevService::oversizeMessagesArriveWhole_data()
{
	QTest::addColumn<bool>("binary");
	QTest::addColumn<int>("bytes");
	QTest::newRow("text, 4 MiB") << false << 4 * 1024 * 1024;
	QTest::newRow("binary, 4 MiB") << true << 4 * 1024 * 1024;
}

// Over-size messages are sent whole; what the client makes of them is its own
// affair, so a plain socket shows what arrived.
void TestDevService::oversizeMessagesArriveWhole()
{
	QFETCH(bool, binary);
	QFETCH(int, bytes);
	ScenarioService scenario(
		eventsOnly({QJsonObject{{"at", 0.1}, {"fault", "oversize"}, {"binary", binary}, {"bytes", bytes}}}));
	QVERIFY(scenario.started);
	QWebSocket socket;
	QSignalSpy texts(&socket, &QWebSocket::textMessageReceived);
	QSignalSpy frames(&socket, &QWebSocket::binaryMessageReceived);
	socket.open(scenario.service.url());
	QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::ConnectedState, kWaitMs);
	socket.sendTextMessage(QStringLiteral(R"({"type":"auth","apiKey":"%1"})").arg(DevServiceProcess::kKey));
	// "auth_ok" is a text message, so the first binary frame is the over-size one.
	if (binary) {
		QVERIFY(frames.wait(kWaitMs));
		QCOMPARE(frames.at(0).at(0).toByteArray().size(), bytes);
		return;
	}
	// The first text is "auth_ok", the second the over-size message.
	QTRY_COMPARE_WITH_TIMEOUT(texts.size(), 2, kWaitMs);
	const QString text = texts.at(1).at(0).toString();
	// Measured in UTF-8 as on the wire, since QString counts UTF-16 units.
	QCOMPARE(text.toUtf8().size(), bytes);
	// A message cut short would not parse, and its type would be empty. Finding "caption" shows
	// that the text arrived as complete JSON.
	const QJsonObject caption = QJsonDocument::fromJson(text.toUtf8()).object();
	QCOMPARE(caption.value("type").toString(), QStringLiteral("caption"));
}

// Sends one right and one wrong key to a service that logs verbosely, then searches its whole
// output for both.
void TestDevService::keyIsNeverPrinted()
{
	ScenarioService scenario(eventsOnly({}), {QStringLiteral("--verbose")});
	QVERIFY(scenario.started);
	Client right;
	right.connect(scenario.service.url());
	QVERIFY(right.waitFor(WsState::Connected));
	Client wrong;
	wrong.connect(scenario.service.url(), QStringLiteral("dev_test_guess"));
	QTRY_COMPARE_WITH_TIMEOUT(wrong.errors.count(), 1, kWaitMs);
	right.client.disconnectFromServer();
	// Stops the service before the log is read, so that output written during shutdown is searched
	// too.
	QVERIFY(scenario.service.stop());
	const QString log = scenario.service.log();
	// Shows that the refusal was logged at all; with an empty log the two checks below would pass
	// and prove nothing.
	QVERIFY(log.contains(QStringLiteral("key refused")));
	QVERIFY(!log.contains(DevServiceProcess::kKey));
	QVERIFY(!log.contains(QStringLiteral("dev_test_guess")));
}

// Runs the tests with a QCoreApplication: there is an event loop for sockets and timers, but no
// display is needed.
QTEST_GUILESS_MAIN(TestDevService)
#include "tst_dev_service.moc"
