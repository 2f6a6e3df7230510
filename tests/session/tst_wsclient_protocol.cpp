// SPDX-License-Identifier: GPL-2.0-or-later
// The session's wire protocol as the service sees it: the opening request,
// the "auth", "config_update" and "stop" messages, and what every incoming
// message type does, including malformed and mistyped ones.
#include <map>
#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtTest>

#include "support/client_harness.h"
#include "support/log_capture.h"

namespace {

// Long enough for the first reconnection (1 s) to have happened if one were scheduled.
constexpr int kNoReconnectWaitMs = 1500;
// None of the incomingMessage rows carries this text, so a transcript equal to it can only be the
// marker sent after the row's message.
const QString kSentinel = QStringLiteral("\u0001sentinel");

// Malformed text or a document that is not an object gives an empty object, so a comparison with
// the expected members fails instead of crashing.
QJsonObject parse(const QString &text)
{
	return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Used both as input and as expected value. Array comparison is ordered, so "de" must still come
// before "es" in what the client sends.
QJsonArray twoTargets()
{
	return QJsonArray{QJsonObject{{"code", "de"}, {"dubbing", false}, {"captions", true}},
			  QJsonObject{{"code", "es"}, {"dubbing", true}, {"captions", true}}};
}

// Reads the first argument of each recorded emission, so it fits only a spy on stateChanged, whose
// arguments must be stored as WsState. Emission order is kept, which lets the tests compare whole
// state paths.
QList<WsState> statesOf(const QSignalSpy &spy)
{
	QList<WsState> states;
	for (const QList<QVariant> &arguments : spy)
		states.append(arguments.at(0).value<WsState>());
	return states;
}

// One spy per signal of the client, by name.
class AllSignals {
public:
	// Finds the signals through the meta-object, so a signal added to the client is watched
	// without a change here. Entries are keyed by bare name: with overloaded signals, a later one
	// would replace the spy of an earlier one.
	explicit AllSignals(WSClient *client)
	{
		const QMetaObject *meta = client->metaObject();
		// Starting at methodOffset() leaves out what QObject itself declares, such as destroyed().
		for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
			const QMetaMethod method = meta->method(i);
			if (method.methodType() == QMetaMethod::Signal)
				spies[method.name()] = std::make_unique<QSignalSpy>(client, method);
		}
	}

	// at() throws for a name that is no signal of the client, where the map's own operator[] would
	// insert a null pointer to be dereferenced.
	QSignalSpy &operator[](const QByteArray &name) { return *spies.at(name); }
	const std::map<QByteArray, std::unique_ptr<QSignalSpy>> &all() const { return spies; }

private:
	// QSignalSpy can be neither copied nor moved, hence the pointers.
	std::map<QByteArray, std::unique_ptr<QSignalSpy>> spies;
};

}

// Qt Test runs each private slot as a test, once per row when a slot of the same name with "_data"
// exists. Each test function builds its own ClientHarness, so neither connection nor received
// texts carry over from one row to the next.
class TestWsClientProtocol : public QObject {
	Q_OBJECT

private slots:
	void serverTextCannotForgeLogLines_data();
	void serverTextCannotForgeLogLines();
	void authMessageIsCompactWithExactMembers_data();
	void authMessageIsCompactWithExactMembers();
	void openingRequestCarriesUserAgentAndNoKey();
	void keyAndAuthMessageNeverReachTheLog();
	void configUpdateOnlyWhileConnected();
	void disconnectFromEveryState_data();
	void disconnectFromEveryState();
	void incomingMessage_data();
	void incomingMessage();
	void authErrorClosesAndIsNotRetried_data();
	void authErrorClosesAndIsNotRetried();
	void sessionEndedEndsSessionWhileSocketStaysOpen_data();
	void sessionEndedEndsSessionWhileSocketStaysOpen();
	void refusesEndpointsThatWouldExposeTheKey_data();
	void refusesEndpointsThatWouldExposeTheKey();
};

void TestWsClientProtocol::authMessageIsCompactWithExactMembers_data()
{
	QTest::addColumn<QJsonArray>("targets");
	QTest::addColumn<QString>("captionMode");

	QTest::newRow("two targets, translated") << twoTargets() << QStringLiteral("translated");
	QTest::newRow("no targets, original") << QJsonArray() << QStringLiteral("original");
}

void TestWsClientProtocol::authMessageIsCompactWithExactMembers()
{
	QFETCH(QJsonArray, targets);
	QFETCH(QString, captionMode);
	ClientHarness h;
	QSignalSpy states(&h.client, &WSClient::stateChanged);

	h.connect(targets, captionMode);
	QVERIFY(h.waitForAuth());

	const QString text = h.server.texts().first();
	const QJsonObject expected{{"type", "auth"},
				   {"apiKey", ClientHarness::kApiKey},
				   {"sourceLanguage", "en"},
				   {"targetLanguages", targets},
				   {"captionMode", captionMode}};
	// Compared as objects first, since this ignores spacing and member order; the next check then
	// pins the exact text.
	QCOMPARE(parse(text), expected);
	// QJsonObject keeps its keys sorted, so the expected text starts with "apiKey" and ends with
	// "type", whatever order the initializer above uses.
	QCOMPARE(text, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)));
	// Works only while the key and the row's values contain no spaces themselves.
	QVERIFY(!text.contains(QLatin1Char(' ')) && !text.contains(QLatin1Char('\n')));
	// An empty target list must be sent as an empty array, not left out.
	if (targets.isEmpty())
		QVERIFY(text.contains(QLatin1String("\"targetLanguages\":[]")));
	// "auth_ok" has not been sent at this point, so the path ends at Authenticating.
	QCOMPARE(statesOf(states), (QList<WsState>{WsState::Connecting, WsState::Authenticating}));
}

void TestWsClientProtocol::openingRequestCarriesUserAgentAndNoKey()
{
	ClientHarness h;
	h.connect();
	QVERIFY(h.waitForAuth());

	const QNetworkRequest request = h.server.lastRequest();
	QCOMPARE(request.rawHeader("User-Agent"), QByteArray("Parlanta-OBS-Plugin/1.0"));
	QCOMPARE(request.url().path(), QStringLiteral("/ws/audio-pipeline"));
	QVERIFY(!request.url().hasQuery());
	const QByteArray key = ClientHarness::kApiKey.toUtf8();
	QVERIFY(!request.url().toEncoded().contains(key));
	// Goes through all headers rather than a chosen few, so a key placed in an unexpected header
	// is found too.
	for (const QByteArray &header : request.rawHeaderList())
		QVERIFY2(!request.rawHeader(header).contains(key), header.constData());
}

void TestWsClientProtocol::keyAndAuthMessageNeverReachTheLog()
{
	// Declared outside the inner block so that it outlives the harness: lines written while the
	// client is torn down are searched as well.
	LogCapture log;
	{
		ClientHarness h;
		QVERIFY(h.authenticate());
		h.client.updateConfig(twoTargets(), QStringLiteral("original"));
		// Dropping the connection without a disconnect by the client makes it reconnect, which
		// brings the key into play a second time.
		h.server.abortClient();
		QVERIFY(h.waitForAuth()); // the reconnection sends "auth" again
		h.client.disconnectFromServer();
	}
	// Proves that the client's lines were captured at all; with an empty capture the loop below
	// would pass without checking anything.
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WSClient: connecting to ws://127.0.0.1:")));
	for (const QString &line : log.lines()) {
		QVERIFY2(!line.contains(ClientHarness::kApiKey), qPrintable(line));
		// The quotes are part of the search: they match the JSON message but not ordinary log
		// words such as "authenticated".
		QVERIFY2(!line.contains(QLatin1String("\"auth\"")), qPrintable(line));
	}
}

void TestWsClientProtocol::configUpdateOnlyWhileConnected()
{
	ClientHarness h;
	// Differs from twoTargets(), so an early value that leaked into a later message would show up
	// in the comparisons.
	const QJsonArray early{QJsonObject{{"code", "fr"}, {"dubbing", true}, {"captions", false}}};
	h.client.updateConfig(early, QStringLiteral("original")); // Disconnected: stored only
	h.client.connectToServer(ClientHarness::kApiKey, h.server.url().toString(), QStringLiteral("en"), QJsonArray(),
				 QStringLiteral("translated"));
	QVERIFY(h.waitForAuth());
	h.client.updateConfig(early, QStringLiteral("original")); // Authenticating: stored only
	QVERIFY(h.acceptAuth());

	h.client.updateConfig(twoTargets(), QStringLiteral("original"));
	QSignalSpy texts(&h.server, &TestWsServer::textReceived);
	QVERIFY(texts.wait());
	// One "auth" and one "config_update": the count shows that neither of the two early calls sent
	// anything.
	QCOMPARE(h.server.texts().size(), 2);
	const QString update = h.server.texts().at(1);
	// An update carries only the targets and the caption mode; the key and the source language are
	// not repeated.
	const QJsonObject expected{
		{"type", "config_update"}, {"targetLanguages", twoTargets()}, {"captionMode", "original"}};
	QCOMPARE(update, QString::fromUtf8(QJsonDocument(expected).toJson(QJsonDocument::Compact)));

	// The stored values go into the "auth" of the next connection.
	h.server.abortClient();
	QVERIFY(h.waitForAuth());
	// connectToServer() was given no targets and "translated", so finding two targets and
	// "original" here shows that the update replaced the values used for reconnecting.
	const QJsonObject auth = parse(h.server.texts().last());
	QCOMPARE(auth.value("targetLanguages").toArray(), twoTargets());
	QCOMPARE(auth.value("captionMode").toString(), QStringLiteral("original"));
	h.client.disconnectFromServer();
}

void TestWsClientProtocol::disconnectFromEveryState_data()
{
	QTest::addColumn<WsState>("from");
	QTest::addColumn<bool>("sendsStop");

	// "stop" is expected where a WebSocket is open, which includes Authenticating. In Connecting
	// the upgrade is unanswered and in Reconnecting the connection is gone, so there is nothing to
	// send it on.
	QTest::newRow("Disconnected") << WsState::Disconnected << false;
	QTest::newRow("Connecting") << WsState::Connecting << false;
	QTest::newRow("Authenticating") << WsState::Authenticating << true;
	QTest::newRow("Connected") << WsState::Connected << true;
	QTest::newRow("Reconnecting") << WsState::Reconnecting << false;
}

void TestWsClientProtocol::disconnectFromEveryState()
{
	QFETCH(WsState, from);
	QFETCH(bool, sendsStop);
	ClientHarness h;

	// An endpoint that accepts the connection and never answers the upgrade
	// keeps the client in Connecting.
	QTcpServer silent;
	QVERIFY(silent.listen(QHostAddress::LocalHost));
	QTcpSocket *silentPeer = nullptr;
	QByteArray silentBytes;
	connect(&silent, &QTcpServer::newConnection, this, [&] {
		silentPeer = silent.nextPendingConnection();
		connect(silentPeer, &QTcpSocket::readyRead, this, [&] { silentBytes += silentPeer->readAll(); });
	});

	// Each case brings the client into the row's state by real traffic and waits until it is
	// there; the check after the switch confirms it before anything is measured.
	switch (from) {
	case WsState::Disconnected:
		break;
	case WsState::Connecting:
		h.client.connectToServer(ClientHarness::kApiKey,
					 QStringLiteral("ws://127.0.0.1:%1/ws/audio-pipeline").arg(silent.serverPort()),
					 QStringLiteral("en"), QJsonArray(), QStringLiteral("translated"));
		// The blank line ends the HTTP upgrade request. Waiting for it means the whole request has
		// arrived, so silentBytes can grow later only if the client sends something more.
		QTRY_VERIFY(silentBytes.contains("\r\n\r\n"));
		break;
	case WsState::Authenticating:
		h.connect();
		QVERIFY(h.waitForAuth());
		break;
	case WsState::Connected:
		QVERIFY(h.authenticate());
		break;
	case WsState::Reconnecting:
		QVERIFY(h.authenticate());
		h.server.abortClient();
		QTRY_COMPARE(h.client.currentState(), WsState::Reconnecting);
		break;
	default:
		QFAIL("no such row");
	}
	QCOMPARE(h.client.currentState(), from);

	// Created after the setup, so it records only what disconnectFromServer() causes.
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	const qsizetype textsBefore = h.server.texts().size();
	const QByteArray silentBefore = silentBytes;
	h.client.disconnectFromServer();
	// No event loop runs between the call and this check: the state has to change before
	// disconnectFromServer() returns.
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
	// Disconnecting when already Disconnected must not emit stateChanged.
	QCOMPARE(statesOf(states),
		 from == WsState::Disconnected ? QList<WsState>() : QList<WsState>{WsState::Disconnected});

	if (sendsStop) {
		QTRY_COMPARE(h.server.texts().size(), textsBefore + 1);
		QCOMPARE(h.server.texts().last(), QStringLiteral("{\"type\":\"stop\"}"));
	}

	const int connections = h.server.connectionCount();
	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	// The wait is meant to time out. It outlasts the first reconnection delay, so in the
	// Reconnecting row it also shows that the pending attempt was cancelled.
	QVERIFY(!connected.wait(kNoReconnectWaitMs));
	QCOMPARE(h.server.connectionCount(), connections);
	// Catches a second "stop", and any text sent in the rows that expect none.
	QCOMPARE(h.server.texts().size(), textsBefore + (sendsStop ? 1 : 0));
	// The harness server does not see the Connecting row's endpoint. A retry there would append
	// another upgrade request to silentBytes.
	QCOMPARE(silentBytes, silentBefore);
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
	// The socket finishes closing during the wait; that must not announce Disconnected a second
	// time.
	QCOMPARE(statesOf(states).size(), from == WsState::Disconnected ? 0 : 1);
}

void TestWsClientProtocol::incomingMessage_data()
{
	QTest::addColumn<QString>("message");
	QTest::addColumn<QByteArray>("signal"); // empty: no signal
	QTest::addColumn<QVariantList>("arguments");
	QTest::addColumn<QString>("logLine"); // empty: no line of the client

	const QByteArray none;
	const QString silent;
	// Only a prefix, because the rest of the line may vary with the parse error. The unknown-type
	// text is complete and is compared in full.
	const QString badJson = QStringLiteral("[parlanta-obs] WSClient: bad JSON: ");
	const QString unknown = QStringLiteral("[parlanta-obs] WSClient: unknown message type: %1");

	QTest::newRow("malformed JSON") << "{\"type\":\"caption\"," << none << QVariantList() << badJson;
	// This row and the next are valid JSON, but their top level is not an object, so they count as
	// bad JSON.
	QTest::newRow("array document") << "[{\"type\":\"caption\"}]" << none << QVariantList() << badJson;
	QTest::newRow("string document") << "\"auth_ok\"" << none << QVariantList() << badJson;
	QTest::newRow("empty text") << "" << none << QVariantList() << badJson;
	// A missing type and a type that is not a string both read as an empty string, so the logged
	// line ends right after the colon and space.
	QTest::newRow("no type") << "{\"text\":\"hi\"}" << none << QVariantList() << unknown.arg("");
	QTest::newRow("numeric type") << "{\"type\":7}" << none << QVariantList() << unknown.arg("");
	QTest::newRow("type in capitals")
		<< "{\"type\":\"AUTH_OK\"}" << none << QVariantList() << unknown.arg("AUTH_OK");
	QTest::newRow("unknown type") << "{\"type\":\"pong\",\"x\":1}" << none << QVariantList() << unknown.arg("pong");
	// A known type that is ignored on purpose: neither a signal nor an "unknown message type"
	// line.
	QTest::newRow("caption_clear")
		<< "{\"type\":\"caption_clear\",\"language\":\"es\"}" << none << QVariantList() << silent;

	QTest::newRow("transcript_interim") << "{\"type\":\"transcript_interim\",\"text\":\"hello wor\"}"
					    << QByteArray("transcriptInterim") << QVariantList{"hello wor"} << silent;
	// A mistyped member does not cancel the message: the signal is still emitted, with the default
	// for that member.
	QTest::newRow("transcript_interim, numeric text")
		<< "{\"type\":\"transcript_interim\",\"text\":12}" << QByteArray("transcriptInterim")
		<< QVariantList{""} << silent;
	QTest::newRow("transcript_final")
		<< "{\"type\":\"transcript_final\",\"text\":\"hello\",\"translations\":{\"es\":\"hola\"}}"
		<< QByteArray("transcriptFinal") << QVariantList{"hello", QJsonObject{{"es", "hola"}}} << silent;
	QTest::newRow("transcript_final, translations not an object")
		<< "{\"type\":\"transcript_final\",\"translations\":[\"hola\"]}" << QByteArray("transcriptFinal")
		<< QVariantList{"", QJsonObject()} << silent;

	const QByteArray caption("captionUpdated");
	QTest::newRow("caption")
		<< "{\"type\":\"caption\",\"clipId\":12,\"duration\":2.75,\"text\":\"Hola\",\"language\":\"es\"}"
		<< caption << QVariantList{"es", "Hola", 2.75, 12} << silent;
	QTest::newRow("caption without duration and clipId")
		<< "{\"type\":\"caption\",\"text\":\"Hola\",\"language\":\"es\"}" << caption
		<< QVariantList{"es", "Hola", 0.0, 0} << silent;
	// A number that is not whole becomes 0 rather than being rounded to 3 or 4.
	QTest::newRow("caption, clipId with a fraction")
		<< "{\"type\":\"caption\",\"clipId\":3.5,\"duration\":1,\"text\":\"a\",\"language\":\"fr\"}" << caption
		<< QVariantList{"fr", "a", 1.0, 0} << silent;
	// 2147483648 is one more than the largest 32-bit int, 2147483647, and so becomes 0 instead of
	// wrapping to a negative id.
	QTest::newRow("caption, clipId above 32 bits")
		<< "{\"type\":\"caption\",\"clipId\":2147483648,\"text\":\"a\",\"language\":\"fr\"}" << caption
		<< QVariantList{"fr", "a", 0.0, 0} << silent;
	// The lowest value still fits and must come through unchanged. It is written as a subtraction
	// because 2147483648 itself is no int literal.
	QTest::newRow("caption, lowest 32-bit clipId")
		<< "{\"type\":\"caption\",\"clipId\":-2147483648,\"text\":\"a\",\"language\":\"fr\"}" << caption
		<< QVariantList{"fr", "a", 0.0, int(-2147483647 - 1)} << silent;
	// 600 characters come in and exactly 500 go out with the signal, so receivers get text that is
	// already limited.
	QTest::newRow("caption longer than can be shown, cut on arrival")
		<< QStringLiteral("{\"type\":\"caption\",\"text\":\"%1\",\"language\":\"es\"}").arg(QString(600, 'a'))
		<< caption << QVariantList{"es", QString(500, 'a'), 0.0, 0} << silent;
	// Transcripts have their own limit: 2500 characters are cut to 2000, not to the 500 of a
	// caption.
	QTest::newRow("transcript longer than can be shown, cut on arrival")
		<< QStringLiteral("{\"type\":\"transcript_interim\",\"text\":\"%1\"}").arg(QString(2500, 'b'))
		<< QByteArray("transcriptInterim") << QVariantList{QString(2000, 'b')} << silent;
	// Digits in a string are not converted: "4" and "2" give 0 and 0.0, while null and an array
	// give empty text.
	QTest::newRow("caption, mistyped members")
		<< "{\"type\":\"caption\",\"clipId\":\"4\",\"duration\":\"2\",\"text\":null,\"language\":[\"es\"]}"
		<< caption << QVariantList{"", "", 0.0, 0} << silent;

	QTest::newRow("limit_warning") << "{\"type\":\"limit_warning\",\"minutesRemaining\":5,\"feature\":\"dubbing\"}"
				       << QByteArray("limitWarning") << QVariantList{"dubbing", 5} << silent;
	QTest::newRow("limit_warning, minutes as text")
		<< "{\"type\":\"limit_warning\",\"minutesRemaining\":\"5\",\"feature\":\"captions\"}"
		<< QByteArray("limitWarning") << QVariantList{"captions", 0} << silent;
	QTest::newRow("limit_reached") << "{\"type\":\"limit_reached\",\"feature\":\"captions\"}"
				       << QByteArray("limitReached") << QVariantList{"captions"} << silent;
	QTest::newRow("limit_reached without feature")
		<< "{\"type\":\"limit_reached\"}" << QByteArray("limitReached") << QVariantList{""} << silent;

	// The session is already authenticated when this arrives, so a repeated "auth_ok" is announced
	// again. The signal's order is voice profile, limits, maximum; here each has the wrong type
	// and falls back to an empty object or 0.
	QTest::newRow("auth_ok again, mistyped members")
		<< "{\"type\":\"auth_ok\",\"maxTargetLanguages\":\"4\",\"limits\":[],\"voiceProfile\":1}"
		<< QByteArray("authSucceeded") << QVariantList{QJsonObject(), QJsonObject(), 0}
		<< QStringLiteral("[parlanta-obs] WSClient: authenticated");
	// 4.0 is a whole number and is passed on as 4, unlike the text "4" in the row above.
	QTest::newRow("auth_ok again, objects passed on")
		<< "{\"type\":\"auth_ok\",\"maxTargetLanguages\":4.0,\"limits\":{\"a\":1},\"voiceProfile\":{\"v\":\"x\"}}"
		<< QByteArray("authSucceeded") << QVariantList{QJsonObject{{"v", "x"}}, QJsonObject{{"a", 1}}, 4}
		<< QStringLiteral("[parlanta-obs] WSClient: authenticated");
}

void TestWsClientProtocol::incomingMessage()
{
	QFETCH(QString, message);
	QFETCH(QByteArray, signal);
	QFETCH(QVariantList, arguments);
	QFETCH(QString, logLine);

	ClientHarness h;
	QVERIFY(h.authenticate());
	// Spies and log capture start only after authentication, so the signals and lines of the
	// handshake are not counted against the row.
	AllSignals spies(&h.client);
	LogCapture log;

	h.server.sendText(message);
	// Messages are handled in order: once the sentinel is seen, the row's message has been.
	h.server.sendText(QStringLiteral("{\"type\":\"transcript_interim\",\"text\":\"%1\"}").arg(kSentinel));
	QSignalSpy &interim = spies["transcriptInterim"];
	QTRY_VERIFY(!interim.isEmpty() && interim.last().at(0).toString() == kSentinel);
	// Takes the marker's own emission out again; otherwise each row would show one
	// transcriptInterim too many.
	interim.removeLast();

	// With an empty signal name no entry matches, so all spies must be empty. Since stateChanged
	// and errorOccurred are among them, a message that disturbs the session fails here.
	for (const auto &[name, spy] : spies.all()) {
		if (name == signal) {
			QCOMPARE(spy->size(), 1);
			QCOMPARE(spy->first(), arguments);
		} else {
			QVERIFY2(spy->isEmpty(), name.constData());
		}
	}

	const QStringList clientLines = log.lines().filter(QStringLiteral("[parlanta-obs] WSClient: "));
	if (logLine.isEmpty()) {
		QVERIFY2(clientLines.isEmpty(), qPrintable(clientLines.join('\n')));
	} else {
		QCOMPARE(clientLines.size(), 1);
		QVERIFY2(clientLines.first().startsWith(logLine), qPrintable(clientLines.first()));
		// The prefix check would accept any type after "unknown message type: ", which matters for
		// the rows expecting an empty one, so these lines must match exactly.
		if (logLine.contains(QLatin1String("unknown message type")))
			QCOMPARE(clientLines.first(), logLine);
	}

	// Nothing was rejected wrongly: the session goes on.
	QCOMPARE(h.client.currentState(), WsState::Connected);
	QCOMPARE(h.server.connectionCount(), 1);
	QVERIFY(h.server.client());
}

void TestWsClientProtocol::authErrorClosesAndIsNotRetried_data()
{
	QTest::addColumn<QString>("message");
	QTest::addColumn<QString>("error");

	QTest::newRow("error text") << "{\"type\":\"auth_error\",\"error\":\"Invalid API key\"}"
				    << "Auth failed: Invalid API key";
	// An "error" that is not a string is passed over in favour of "reason".
	QTest::newRow("numeric error, reason text") << "{\"type\":\"auth_error\",\"error\":401,\"reason\":\"expired\"}"
						    << "Auth failed: expired";
	QTest::newRow("neither") << "{\"type\":\"auth_error\"}" << "Auth failed: Unknown auth error";
	// An empty string is still a string: it is used as it stands, and "reason" is not consulted.
	QTest::newRow("empty error text") << "{\"type\":\"auth_error\",\"error\":\"\",\"reason\":\"x\"}"
					  << "Auth failed: ";
}

void TestWsClientProtocol::authErrorClosesAndIsNotRetried()
{
	QFETCH(QString, message);
	QFETCH(QString, error);
	ClientHarness h;
	LogCapture log;
	QSignalSpy errors(&h.client, &WSClient::errorOccurred);
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	h.connect();
	QVERIFY(h.waitForAuth());
	QWebSocket *peer = h.server.client();
	QVERIFY(peer);
	// Set up before the message is sent, so the close that follows cannot be missed.
	QSignalSpy closed(peer, &QWebSocket::disconnected);

	h.server.sendText(message);
	QVERIFY(closed.wait());
	// Read after the socket has disconnected, so the harness has to keep the peer object alive
	// beyond that signal.
	QCOMPARE(peer->closeCode(), QWebSocketProtocol::CloseCodeNormal);
	// The service may see the close before the client has finished its own side, hence the
	// polling.
	QTRY_COMPARE(h.client.currentState(), WsState::Disconnected);
	QCOMPARE(errors.size(), 1);
	QCOMPARE(errors.first().at(0).toString(), error);
	// "Auth failed: " is 13 characters long, so mid(13) leaves the bare reason: "Auth failed:
	// expired" gives "expired", and the row with the empty error gives an empty string.
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WSClient: auth failed: ") + error.mid(13)));

	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	QVERIFY(!connected.wait(kNoReconnectWaitMs));
	QVERIFY(!statesOf(states).contains(WsState::Reconnecting));
	QVERIFY(!log.contains(QStringLiteral("reconnecting in")));
}

void TestWsClientProtocol::sessionEndedEndsSessionWhileSocketStaysOpen_data()
{
	QTest::addColumn<QString>("message");
	QTest::addColumn<double>("captionMinutes");
	QTest::addColumn<double>("dubbedMinutes");

	QTest::newRow("usage") << "{\"type\":\"session_ended\",\"usage\":{\"captionMinutes\":12.5,\"dubbedMinutes\":3}}"
			       << 12.5 << 3.0;
	QTest::newRow("no usage") << "{\"type\":\"session_ended\"}" << 0.0 << 0.0;
	// "9" is text and counts as 0, as does the absent dubbedMinutes; the session ends all the
	// same.
	QTest::newRow("mistyped usage")
		<< "{\"type\":\"session_ended\",\"usage\":{\"captionMinutes\":\"9\"}}" << 0.0 << 0.0;
}

void TestWsClientProtocol::sessionEndedEndsSessionWhileSocketStaysOpen()
{
	QFETCH(QString, message);
	QFETCH(double, captionMinutes);
	QFETCH(double, dubbedMinutes);
	ClientHarness h;
	QVERIFY(h.authenticate());
	QSignalSpy ended(&h.client, &WSClient::sessionEnded);
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	QSignalSpy errors(&h.client, &WSClient::errorOccurred);

	h.server.sendText(message);
	QVERIFY(ended.wait());
	QCOMPARE(ended.first(), (QVariantList{captionMinutes, dubbedMinutes}));
	// Already Disconnected although the socket is still open: the client's state follows the
	// session, not the connection.
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
	QCOMPARE(statesOf(states), QList<WsState>{WsState::Disconnected});

	// The client leaves closing to the service.
	QWebSocket *peer = h.server.client();
	QVERIFY(peer);
	QSignalSpy peerClosed(peer, &QWebSocket::disconnected);
	// Expected to time out; a close started by the client would arrive within this time.
	QVERIFY(!peerClosed.wait(200));
	QCOMPARE(peer->state(), QAbstractSocket::ConnectedState);

	// The service's later close is not retried and reports nothing.
	h.server.closeClient();
	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	QVERIFY(!connected.wait(kNoReconnectWaitMs));
	// Still the single entry from "session_ended": the later close of the socket adds no second
	// Disconnected and no Reconnecting.
	QCOMPARE(statesOf(states), QList<WsState>{WsState::Disconnected});
	QVERIFY(errors.isEmpty());
}

void TestWsClientProtocol::refusesEndpointsThatWouldExposeTheKey_data()
{
	QTest::addColumn<QString>("url");

	QTest::newRow("plain to a remote name") << "ws://example.com:3002/ws/audio-pipeline";
	QTest::newRow("plain to a remote address") << "ws://192.0.2.10:3002/ws/audio-pipeline";
	QTest::newRow("no host") << "ws:///ws/audio-pipeline";
	QTest::newRow("not a URL") << "::not a url::";
	// The host is the local one here, so the scheme alone has to cause the refusal.
	QTest::newRow("other scheme") << "ftp://127.0.0.1/ws";
}

void TestWsClientProtocol::refusesEndpointsThatWouldExposeTheKey()
{
	QFETCH(QString, url);
	ClientHarness h;
	LogCapture log;
	QSignalSpy errors(&h.client, &WSClient::errorOccurred);
	QSignalSpy states(&h.client, &WSClient::stateChanged);

	h.client.connectToServer(ClientHarness::kApiKey, url, QStringLiteral("en"), QJsonArray(),
				 QStringLiteral("translated"));
	// Checked straight after the call, without running the event loop: the refusal and its one
	// error are reported before connectToServer() returns.
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
	QCOMPARE(errors.size(), 1);
	QVERIFY(statesOf(states).isEmpty());
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WSClient: refusing to connect to ")));
	QVERIFY(!log.contains(QStringLiteral("WSClient: connecting to")));
	// wait() returns true only for a new emission, so the error already recorded does not satisfy
	// it; a delayed attempt that failed would.
	QVERIFY(!errors.wait(kNoReconnectWaitMs));
	QCOMPARE(h.client.currentState(), WsState::Disconnected);
}

void TestWsClientProtocol::serverTextCannotForgeLogLines_data()
{
	QTest::addColumn<QString>("message");
	QTest::addColumn<QString>("line");

	// In these raw strings \r\n is a JSON escape in the message, which parsing turns into a real
	// CR and LF. In the expected line the same characters are literal backslashes and letters, as
	// the log must show them.
	QTest::newRow("auth_error error") << R"({"type":"auth_error","error":"no\r\n[parlanta-obs] forged"})"
					  << R"([parlanta-obs] WSClient: auth failed: no\r\n[parlanta-obs] forged)";
	QTest::newRow("auth_error reason") << R"({"type":"auth_error","reason":"no\n[parlanta-obs] forged"})"
					   << R"([parlanta-obs] WSClient: auth failed: no\n[parlanta-obs] forged)";
	QTest::newRow("unknown type") << R"({"type":"x\r\n[parlanta-obs] forged"})"
				      << R"([parlanta-obs] WSClient: unknown message type: x\r\n[parlanta-obs] forged)";
}

// Text from the service stays inside its one log line: a CR or LF in it is
// written as an escape and cannot start a line of its own.
void TestWsClientProtocol::serverTextCannotForgeLogLines()
{
	QFETCH(QString, message);
	QFETCH(QString, line);
	ClientHarness h;
	h.connect();
	QVERIFY(h.waitForAuth());
	// Starts after the handshake, so only lines from the server's message onwards are examined.
	LogCapture log;
	h.server.sendText(message);
	QTRY_VERIFY(log.contains(line));
	// Finding the expected line is not enough: a raw line break in another captured line must fail
	// too.
	for (const QString &captured : log.lines())
		QVERIFY2(!captured.contains(QLatin1Char('\n')) && !captured.contains(QLatin1Char('\r')),
			 qPrintable(captured));
	// Matters for the unknown-type row, whose session is still open; after an "auth_error" the
	// client may already be disconnected, and the call then changes nothing.
	h.client.disconnectFromServer();
}

// Provides a main() with an event loop but no GUI, which the sockets, timers and waiting spies
// need. The generated .moc has to be included below because the Q_OBJECT class is defined in this
// source file.
QTEST_GUILESS_MAIN(TestWsClientProtocol)
#include "tst_wsclient_protocol.moc"
