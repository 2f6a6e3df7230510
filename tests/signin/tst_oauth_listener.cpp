// SPDX-License-Identifier: GPL-2.0-or-later
// The browser sign-in listener answered by real HTTP requests over loopback
// TCP: the callback cases, requests in pieces, a second request, an oversized
// request, the time limit and the user's abort. The desktop's browser is a
// stand-in that records the address it was sent to.
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include "signin/oauth_listener.h"
#include "support/log_capture.h"
#include "support/stand_in_browser.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kQuietWaitMs = 300;
const QString kBaseUrl = QStringLiteral("http://127.0.0.1:9/auth");
const QByteArray kStatePlaceholder = QByteArrayLiteral("$STATE");

struct Reply {
	int status = 0;
	QByteArray body;
	bool closed = false;
};

Reply parseReply(const QByteArray &bytes, bool closed)
{
	Reply reply;
	reply.closed = closed;
	const qsizetype end = bytes.indexOf("\r\n\r\n");
	if (end < 0)
		return reply;
	const QList<QByteArray> statusLine = bytes.left(bytes.indexOf("\r\n")).split(' ');
	reply.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
	reply.body = bytes.mid(end + 4);
	return reply;
}

// Sends the pieces in turn, each after the previous has been received, and
// collects what comes back until the listener closes or kWaitMs pass.
Reply exchange(quint16 port, const QList<QByteArray> &pieces, int waitMs = kWaitMs)
{
	QTcpSocket socket;
	socket.connectToHost(QHostAddress::LocalHost, port);
	if (!socket.waitForConnected(kWaitMs))
		return {};
	QByteArray received;
	QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
	for (const QByteArray &piece : pieces) {
		socket.write(piece);
		socket.flush();
		QTest::qWait(50);
	}
	(void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
	received += socket.readAll();
	return parseReply(received, socket.state() == QAbstractSocket::UnconnectedState);
}

QByteArray getRequest(const QByteArray &target, const QByteArray &method = "GET")
{
	return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n";
}

}

class TestOAuthListener : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void init();

	void startOpensTheProviderPageWithRedirectAndState();
	void callbackCases_data();
	void callbackCases();
	void requestSplitInsideHeadersIsAnsweredAtTheBlankLine();
	void requestsAfterTheFirstGetNoAnswer();
	void oversizedRequestIsRefusedAndTheAttemptGoesOn();
	void attemptEndsAtItsTimeLimit();
	void abortEndsAWaitingAttemptOnly();
	void aNewAttemptHasANewPortAndState();

private:
	// Starts an attempt and returns the port and state the browser was given.
	bool start(OAuthListener &listener, quint16 &port, QString &state,
		   const QString &provider = QStringLiteral("google"));

	StandInBrowser browser;
	int opened = 0;
};

void TestOAuthListener::initTestCase()
{
	QVERIFY(browser.isReady());
	qputenv("PARLANTA_AUTH_BASE_URL", kBaseUrl.toUtf8());
}

void TestOAuthListener::init()
{
	StandInBrowser::completeWith({});
}

bool TestOAuthListener::start(OAuthListener &listener, quint16 &port, QString &state, const QString &provider)
{
	if (!listener.startLogin(provider))
		return false;
	const QUrl url = browser.waitForUrl(++opened);
	const QUrlQuery query(url);
	port = QUrl(query.queryItemValue(QStringLiteral("redirect_uri"))).port();
	state = query.queryItemValue(QStringLiteral("state"));
	return port != 0 && !state.isEmpty();
}

void TestOAuthListener::startOpensTheProviderPageWithRedirectAndState()
{
	LogCapture log;
	OAuthListener listener;
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state, QStringLiteral("twitch")));

	const QUrl url(browser.openedUrls().last());
	QCOMPARE(url.toString(QUrl::RemoveQuery), kBaseUrl + QStringLiteral("/twitch"));
	const QList<QPair<QString, QString>> items = QUrlQuery(url).queryItems();
	QCOMPARE(items.size(), 2);
	QCOMPARE(items.at(0).first, QStringLiteral("redirect_uri"));
	QCOMPARE(items.at(0).second, QStringLiteral("http://localhost:%1/callback").arg(port));
	QCOMPARE(items.at(1).first, QStringLiteral("state"));
	// 128 bits from the system's random source.
	QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(state).hasMatch(), qPrintable(state));

	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] OAuthListener: listening on port %1 for twitch login").arg(port)));
	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] OAuthListener: opening browser to %1/twitch").arg(kBaseUrl)));
	QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(state));
	listener.abort();
}

void TestOAuthListener::callbackCases_data()
{
	QTest::addColumn<QByteArray>("request");
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("bodyPart");
	QTest::addColumn<QString>("outcome"); // "ok", "failed" or "none"
	QTest::addColumn<QString>("value");   // key, or error text
	QTest::addColumn<int>("maxLanguages");

	const QByteArray success = "Login Successful";
	const QByteArray mismatch = "Security validation failed (state mismatch). Please try again.";
	const QString securityFailed = QStringLiteral("Security validation failed. Please try again.");

	QTest::newRow("token") << getRequest("/callback?state=$STATE&token=pk_abc") << 200 << success << "ok"
			       << "pk_abc" << 0;
	QTest::newRow("limit 5") << getRequest("/callback?state=$STATE&token=pk_abc&max_target_languages=5") << 200
				 << success << "ok" << "pk_abc" << 5;
	QTest::newRow("limit not a number")
		<< getRequest("/callback?state=$STATE&token=pk_many&max_target_languages=many") << 200 << success
		<< "ok" << "pk_many" << 0;
	QTest::newRow("limit beyond 32 bits")
		<< getRequest("/callback?state=$STATE&token=pk_big&max_target_languages=2147483648") << 200 << success
		<< "ok" << "pk_big" << 0;
	QTest::newRow("empty token, api_key")
		<< getRequest("/callback?state=$STATE&token=&api_key=ak_1") << 200 << success << "ok" << "ak_1" << 0;
	QTest::newRow("key") << getRequest("/callback?key=k_2&state=$STATE") << 200 << success << "ok" << "k_2" << 0;
	QTest::newRow("encoded key")
		<< getRequest("/callback?state=$STATE&token=pk%2Fa%2Bb%3D") << 200 << success << "ok" << "pk/a+b=" << 0;
	QTest::newRow("POST") << getRequest("/callback?state=$STATE&token=pk_post", "POST") << 200 << success << "ok"
			      << "pk_post" << 0;
	QTest::newRow("no state")
		<< getRequest("/callback?token=pk_abc") << 400 << mismatch << "failed" << securityFailed << 0;
	QTest::newRow("wrong state") << getRequest("/callback?state=0123&token=pk_abc") << 400 << mismatch << "failed"
				     << securityFailed << 0;
	QTest::newRow("error beats token") << getRequest("/callback?state=$STATE&token=pk_abc&error=access_denied")
					   << 200 << QByteArray("<p>access_denied</p>") << "failed"
					   << "access_denied" << 0;
	QTest::newRow("empty error") << getRequest("/callback?state=$STATE&error=") << 200 << QByteArray("Login Failed")
				     << "failed" << "" << 0;
	QTest::newRow("error with markup")
		<< getRequest("/callback?state=$STATE&error=%3Cb%3EDenied%3C/b%3E%20%26%20%22x%22") << 200
		<< QByteArray("<p>&lt;b&gt;Denied&lt;/b&gt; &amp; &quot;x&quot;</p>") << "failed"
		<< "<b>Denied</b> & \"x\"" << 0;
	QTest::newRow("no token") << getRequest("/callback?state=$STATE&token=") << 200
				  << QByteArray("No authentication token received.") << "failed"
				  << "No token received from auth server" << 0;
	QTest::newRow("trailing slash") << getRequest("/callback/?state=$STATE&token=t") << 404
					<< QByteArray("<h1>Not Found</h1>") << "none" << "" << 0;
	QTest::newRow("capital C") << getRequest("/Callback?state=$STATE&token=t") << 404
				   << QByteArray("<h1>Not Found</h1>") << "none" << "" << 0;
	QTest::newRow("malformed line")
		<< QByteArray("GARBAGE\r\n\r\n") << 400 << QByteArray("<h1>Bad Request</h1>") << "none" << "" << 0;
}

void TestOAuthListener::callbackCases()
{
	QFETCH(QByteArray, request);
	QFETCH(int, status);
	QFETCH(QByteArray, bodyPart);
	QFETCH(QString, outcome);
	QFETCH(QString, value);
	QFETCH(int, maxLanguages);

	LogCapture log;
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	const Reply reply = exchange(port, {request.replace(kStatePlaceholder, state.toUtf8())});
	QCOMPARE(reply.status, status);
	QVERIFY2(reply.body.contains(bodyPart), reply.body.constData());
	QVERIFY(reply.closed);

	if (outcome == QLatin1String("ok")) {
		QCOMPARE(succeeded.size(), 1);
		QCOMPARE(failed.size(), 0);
		QCOMPARE(succeeded.at(0).at(0).toString(), value);
		QCOMPARE(succeeded.at(0).at(1).toInt(), maxLanguages);
		QVERIFY(log.contains(QStringLiteral("login successful, token received (length=%1)").arg(value.size())));
		QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(value));
	} else if (outcome == QLatin1String("failed")) {
		QCOMPARE(succeeded.size(), 0);
		QCOMPARE(failed.size(), 1);
		QCOMPARE(failed.at(0).at(0).toString(), value);
	} else {
		QCOMPARE(succeeded.size() + failed.size(), 0);
	}

	// Every outcome that reports closes the server; one that does not leaves the attempt running.
	QTcpSocket probe;
	probe.connectToHost(QHostAddress::LocalHost, port);
	QCOMPARE(probe.waitForConnected(kWaitMs), outcome == QLatin1String("none"));
	listener.abort();
	QCOMPARE(succeeded.size() + failed.size(), 1);
}

void TestOAuthListener::requestSplitInsideHeadersIsAnsweredAtTheBlankLine()
{
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	QTcpSocket socket;
	socket.connectToHost(QHostAddress::LocalHost, port);
	QVERIFY(socket.waitForConnected(kWaitMs));
	socket.write("GET /callback?state=" + state.toUtf8() + "&token=pk_split HTTP/1.1\r\nHost: loc");
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(socket.bytesAvailable(), 0);
	QCOMPARE(succeeded.size(), 0);

	QByteArray received;
	connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
	socket.write("alhost\r\nAccept: */*\r\n\r\n");
	QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, kWaitMs);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_split"));
	QTRY_VERIFY_WITH_TIMEOUT(received.startsWith("HTTP/1.1 200 OK\r\n"), kWaitMs);
}

void TestOAuthListener::requestsAfterTheFirstGetNoAnswer()
{
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	QCOMPARE(exchange(port, {getRequest("/callback/?state=" + state.toUtf8())}).status, 404);
	// The attempt goes on, but a later request, even a valid one, is not read.
	const Reply second =
		exchange(port, {getRequest("/callback?state=" + state.toUtf8() + "&token=t")}, kQuietWaitMs);
	QCOMPARE(second.status, 0);
	QVERIFY(!second.closed);
	QCOMPARE(succeeded.size() + failed.size(), 0);

	listener.abort();
	QCOMPARE(failed.size(), 1);
	QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Login cancelled"));
}

void TestOAuthListener::oversizedRequestIsRefusedAndTheAttemptGoesOn()
{
	LogCapture log;
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	const QByteArray header = "X-Padding: " + QByteArray(1000, 'a') + "\r\n";
	QByteArray big = "GET /callback?state=" + state.toUtf8() + "&token=t HTTP/1.1\r\n";
	while (big.size() <= OAuthListener::kMaxRequestBytes)
		big += header;
	const Reply refused = exchange(port, {big.left(8000), big.mid(8000)});
	QCOMPARE(refused.status, 431);
	QVERIFY(refused.closed);
	QCOMPARE(succeeded.size() + failed.size(), 0);

	// A request of exactly the bound is still taken.
	QByteArray fits = "GET /callback?state=" + state.toUtf8() + "&token=pk_after HTTP/1.1\r\nX-Padding: ";
	fits += QByteArray(OAuthListener::kMaxRequestBytes - fits.size() - 4, 'b') + "\r\n\r\n";
	QCOMPARE(fits.size(), OAuthListener::kMaxRequestBytes);
	QCOMPARE(exchange(port, {fits}).status, 200);
	QCOMPARE(succeeded.size(), 1);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_after"));
}

void TestOAuthListener::attemptEndsAtItsTimeLimit()
{
	LogCapture log;
	OAuthListener listener;
	constexpr int kLimitMs = 1000;
	listener.setTimeoutMs(kLimitMs);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QElapsedTimer elapsed;
	elapsed.start();
	QVERIFY(start(listener, port, state));

	QVERIFY(failed.wait(kWaitMs));
	// A coarse timer may fire up to 5 % early.
	QVERIFY(elapsed.elapsed() >= kLimitMs * 95 / 100);
	QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Login timed out. Please try again."));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: login timed out after")));
	QTcpSocket probe;
	probe.connectToHost(QHostAddress::LocalHost, port);
	QVERIFY(!probe.waitForConnected(kWaitMs));
	listener.abort();
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(failed.size(), 1);
}

void TestOAuthListener::abortEndsAWaitingAttemptOnly()
{
	LogCapture log;
	OAuthListener listener;
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	listener.abort();
	QCOMPARE(failed.size(), 0);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: cleaned up")));

	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));
	listener.abort();
	QCOMPARE(failed.size(), 1);
	QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Login cancelled"));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: login aborted by user")));
	listener.abort();
	QCOMPARE(failed.size(), 1);
}

void TestOAuthListener::aNewAttemptHasANewPortAndState()
{
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	quint16 firstPort = 0, secondPort = 0;
	QString firstState, secondState;
	QVERIFY(start(listener, firstPort, firstState));
	QCOMPARE(exchange(firstPort, {getRequest("/nowhere")}).status, 404);
	QVERIFY(start(listener, secondPort, secondState));
	QVERIFY(secondState != firstState);

	// The old state is refused by the new attempt; its own request is read although the old attempt had one.
	QCOMPARE(exchange(secondPort, {getRequest("/callback?state=" + secondState.toUtf8() + "&token=pk_new")}).status,
		 200);
	QCOMPARE(succeeded.size(), 1);
}

QTEST_MAIN(TestOAuthListener)
#include "tst_oauth_listener.moc"
