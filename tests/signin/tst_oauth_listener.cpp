// SPDX-License-Identifier: GPL-2.0-or-later
// The browser sign-in listener answered by real HTTP requests over loopback
// TCP: the callback cases, stray requests that leave the attempt running,
// requests in pieces, an oversized request, both loopback addresses and a port
// another socket holds, a flood of silent connections, the time limit and the
// user's abort. The desktop's browser is a stand-in that records the address
// it was sent to.
#include <sys/resource.h>

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include "signin/oauth_listener.h"
#include "support/log_capture.h"
#include "support/stand_in_browser.h"

namespace {

// Bound for things that are expected to happen, so a passing run seldom uses it up.
constexpr int kWaitMs = 5000;
// Time given to things that must not happen. It is spent in full at each use, hence the small
// value.
constexpr int kQuietWaitMs = 300;
const QString kBaseUrl = QStringLiteral("http://127.0.0.1:9/auth");
// The data rows are built before an attempt exists, so its state is not known yet. The tests put
// the real one in place of this text just before sending.
const QByteArray kStatePlaceholder = QByteArrayLiteral("$STATE");

const QString kIPv4 = QStringLiteral("127.0.0.1");

// Status 0 with empty parts means that no complete response head came back. The closed flag is
// kept apart, since a connection can end without an answer.
struct Reply {
	int status = 0;
	QByteArray head;
	QByteArray body;
	bool closed = false;
};

// Splits at the first blank line. From "HTTP/1.1 404 Not Found" the status is the second word,
// 404. Without a blank line only the closed flag is filled in.
Reply parseReply(const QByteArray &bytes, bool closed)
{
	Reply reply;
	reply.closed = closed;
	const qsizetype end = bytes.indexOf("\r\n\r\n");
	if (end < 0)
		return reply;
	const QList<QByteArray> statusLine = bytes.left(bytes.indexOf("\r\n")).split(' ');
	reply.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
	// The four bytes of the blank line stay in the head, so a search for a header with its line
	// ends on both sides also finds the last header.
	reply.head = bytes.left(end + 4);
	reply.body = bytes.mid(end + 4);
	return reply;
}

// Sends the pieces in turn, each after the previous has been received, and
// collects what comes back until the listener closes or kWaitMs pass.
Reply exchange(quint16 port, const QList<QByteArray> &pieces, int waitMs = kWaitMs, const QString &host = kIPv4)
{
	QTcpSocket socket;
	socket.connectToHost(host, port);
	// This wait blocks without running the event loop, so the listener cannot accept yet. It still
	// succeeds because the system completes the connection in the listening socket's backlog.
	if (!socket.waitForConnected(kWaitMs))
		return {};
	QByteArray received;
	QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
	for (const QByteArray &piece : pieces) {
		socket.write(piece);
		socket.flush();
		// Client and listener share this thread, and the pause runs the event loop that serves
		// both. Without it two pieces could arrive in a single read, and a split request would
		// test nothing.
		QTest::qWait(50);
	}
	(void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, waitMs);
	// Fetches what is still buffered. Whether the listener closed is then read from the socket's
	// state, so a timeout yields the bytes so far with closed false.
	received += socket.readAll();
	return parseReply(received, socket.state() == QAbstractSocket::UnconnectedState);
}

// Ends with the blank line and has no body, so the listener can answer it as soon as it has
// arrived. The target goes in unchanged and must already be percent-encoded.
QByteArray getRequest(const QByteArray &target, const QByteArray &method = "GET")
{
	return method + ' ' + target + " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n\r\n";
}

// Sockets appear in /proc/self/fd as links with no real file behind them, which QDir lists only
// with the System filter. Other kinds of descriptor may be left out, so the number serves for
// comparing two moments and not as a full count.
int openDescriptors()
{
	return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

QByteArray callback(const QString &state, const QByteArray &token)
{
	return getRequest("/callback?state=" + state.toUtf8() + "&token=" + token);
}

// Opens the given number of connections to the port from a process of its
// own, prints how many it holds and keeps them silent until its input closes.
constexpr const char *kFloodScript = R"(
import resource, socket, sys
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
held = []
for _ in range(int(sys.argv[2])):
    s = socket.socket()
    s.settimeout(10)
    try:
        s.connect(("127.0.0.1", int(sys.argv[1])))
        held.append(s)
    except OSError:
        pass
print(len(held), flush=True)
sys.stdin.read()
)";

}

class TestOAuthListener : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void init();

	void startOpensTheProviderPageWithRedirectAndState();
	void callbackCases_data();
	void callbackCases();
	void strayRequestLeavesTheAttemptToTheCallback_data();
	void strayRequestLeavesTheAttemptToTheCallback();
	void requestSplitInsideHeadersIsAnsweredAtTheBlankLine();
	void oneRequestPerConnection();
	void oversizedRequestIsRefusedAndTheAttemptGoesOn();
	void bothLoopbackAddressesLeadToTheListener_data();
	void bothLoopbackAddressesLeadToTheListener();
	void portHeldByAnotherSocketIsNeverShared_data();
	void portHeldByAnotherSocketIsNeverShared();
	void silentConnectionsNeitherPileUpNorKeepTheCallbackOut();
	void idleConnectionIsClosed();
	void attemptEndsAtItsTimeLimit();
	void abortEndsAWaitingAttemptOnly();
	void aNewAttemptHasANewPortAndState();

private:
	// Starts an attempt and returns the port and state the browser was given.
	bool start(OAuthListener &listener, quint16 &port, QString &state,
		   const QString &provider = QStringLiteral("google"));

	StandInBrowser browser;
	// Number of addresses the browser should have received so far. Only start() advances it, so a
	// test that starts an attempt directly must not open the browser, or later tests would read
	// the wrong address.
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
	// A refused start returns before the counter moves, which keeps it in step with the browser.
	if (!listener.startLogin(provider))
		return false;
	// Waits for the address of this very attempt: the third successful start asks for the third
	// address, not for whichever came last.
	const QUrl url = browser.waitForUrl(++opened);
	const QUrlQuery query(url);
	// The port comes from the redirect address inside the query, the way the real browser would
	// learn it, and not from the listener.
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
	// The exact count makes an extra parameter in the address fail, not just a missing one.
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
	// The state is what tells the true callback from a stray request, so it must not leak into the
	// log. Joining the lines lets one search cover them all.
	QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(state));
	listener.abort();
}

void TestOAuthListener::callbackCases_data()
{
	QTest::addColumn<QByteArray>("request");
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("bodyPart");
	QTest::addColumn<QString>("outcome"); // "ok" or "failed"
	QTest::addColumn<QString>("value");   // key, or error text
	QTest::addColumn<int>("maxLanguages");

	const QByteArray success = "Login Successful";
	const QByteArray invalid = "The authentication token received is not valid.";
	const QString invalidFailed = QStringLiteral("Invalid token received from auth server");
	// Exactly the longest key allowed. One row sends it as it is and expects success, the last row
	// adds one letter and expects refusal.
	const QByteArray longestKey(OAuthListener::kMaxKeyLength, 'k');

	QTest::newRow("token") << getRequest("/callback?state=$STATE&token=pk_abc") << 200 << success << "ok"
			       << "pk_abc" << 0;
	QTest::newRow("limit 5") << getRequest("/callback?state=$STATE&token=pk_abc&max_target_languages=5") << 200
				 << success << "ok" << "pk_abc" << 5;
	// An unreadable limit becomes 0 and does not cost the user the login.
	QTest::newRow("limit not a number")
		<< getRequest("/callback?state=$STATE&token=pk_many&max_target_languages=many") << 200 << success
		<< "ok" << "pk_many" << 0;
	// 2147483648 is one more than the largest 32-bit int. It must give 0, not wrap around to a
	// negative limit.
	QTest::newRow("limit beyond 32 bits")
		<< getRequest("/callback?state=$STATE&token=pk_big&max_target_languages=2147483648") << 200 << success
		<< "ok" << "pk_big" << 0;
	QTest::newRow("empty token, api_key")
		<< getRequest("/callback?state=$STATE&token=&api_key=ak_1") << 200 << success << "ok" << "ak_1" << 0;
	// The state stands last here, so the order of the parameters must not matter.
	QTest::newRow("key") << getRequest("/callback?key=k_2&state=$STATE") << 200 << success << "ok" << "k_2" << 0;
	// %2F, %2B and %3D decode to "/", "+" and "=". The decoded plus has to stay a plus and not
	// become a space.
	QTest::newRow("encoded key")
		<< getRequest("/callback?state=$STATE&token=pk%2Fa%2Bb%3D") << 200 << success << "ok" << "pk/a+b=" << 0;
	QTest::newRow("key of the longest length") << getRequest("/callback?state=$STATE&token=" + longestKey) << 200
						   << success << "ok" << QString::fromLatin1(longestKey) << 0;
	QTest::newRow("LF-only line ends") << QByteArray("GET /callback?state=$STATE&token=pk_lf HTTP/1.1\nHost: x\n\n")
					   << 200 << success << "ok" << "pk_lf" << 0;
	// The status is 200 even for a failed login, because the page is the answer the user reads.
	// The failure itself travels through the signal.
	QTest::newRow("error beats token") << getRequest("/callback?state=$STATE&token=pk_abc&error=access_denied")
					   << 200 << QByteArray("<p>access_denied</p>") << "failed"
					   << "access_denied" << 0;
	// The presence of the parameter decides, not its content. Were an empty error ignored, this
	// row would end with the message about a missing token.
	QTest::newRow("empty error") << getRequest("/callback?state=$STATE&error=") << 200 << QByteArray("Login Failed")
				     << "failed" << "" << 0;
	// The text is escaped for the page only; the signal carries it as decoded, with its markup
	// characters.
	QTest::newRow("error with markup")
		<< getRequest("/callback?state=$STATE&error=%3Cb%3EDenied%3C/b%3E%20%26%20%22x%22") << 200
		<< QByteArray("<p>&lt;b&gt;Denied&lt;/b&gt; &amp; &quot;x&quot;</p>") << "failed"
		<< "<b>Denied</b> & \"x\"" << 0;
	// A forged second log line must stay inside the first.
	QTest::newRow("error with CR LF")
		<< getRequest("/callback?state=$STATE&error=denied%0D%0A%5Bparlanta-obs%5D%20Parlanta%3A%20forged")
		<< 200 << QByteArray("<p>denied\r\n[parlanta-obs] Parlanta: forged</p>") << "failed"
		<< "denied\r\n[parlanta-obs] Parlanta: forged" << 0;
	QTest::newRow("no token") << getRequest("/callback?state=$STATE&token=") << 200
				  << QByteArray("No authentication token received.") << "failed"
				  << "No token received from auth server" << 0;
	// A key with a character outside the allowed set is refused whole, not trimmed or repaired.
	// The following rows do the same with a line break, a quote and a non-ASCII letter.
	QTest::newRow("key with a space") << getRequest("/callback?state=$STATE&token=pk%20abc") << 200 << invalid
					  << "failed" << invalidFailed << 0;
	QTest::newRow("key with CR LF") << getRequest("/callback?state=$STATE&token=pk%0D%0AX-Forged:%201") << 200
					<< invalid << "failed" << invalidFailed << 0;
	QTest::newRow("key with a quote") << getRequest("/callback?state=$STATE&token=pk%22%7D") << 200 << invalid
					  << "failed" << invalidFailed << 0;
	QTest::newRow("key not ASCII") << getRequest("/callback?state=$STATE&token=pk_%C3%BC") << 200 << invalid
				       << "failed" << invalidFailed << 0;
	QTest::newRow("key too long") << getRequest("/callback?state=$STATE&token=" + longestKey + 'k') << 200
				      << invalid << "failed" << invalidFailed << 0;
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
	// Attached before the attempt starts, so the count of exactly one outcome below covers its
	// whole life.
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	// QFETCH made a local copy, so replacing the placeholder in place leaves the row's data alone.
	// The state consists of hex digits and needs no encoding.
	const Reply reply = exchange(port, {request.replace(kStatePlaceholder, state.toUtf8())});
	QCOMPARE(reply.status, status);
	QVERIFY2(reply.body.contains(bodyPart), reply.body.constData());
	QVERIFY(reply.closed);

	if (outcome == QLatin1String("ok")) {
		QCOMPARE(succeeded.size(), 1);
		QCOMPARE(failed.size(), 0);
		QCOMPARE(succeeded.at(0).at(0).toString(), value);
		QCOMPARE(succeeded.at(0).at(1).toInt(), maxLanguages);
		// The log gives only the key's length, 6 for "pk_abc". The next check makes sure the key
		// itself is in no line.
		QVERIFY(log.contains(QStringLiteral("login successful, token received (length=%1)").arg(value.size())));
		QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(value));
	} else {
		QCOMPARE(succeeded.size(), 0);
		QCOMPARE(failed.size(), 1);
		QCOMPARE(failed.at(0).at(0).toString(), value);
	}
	// The row with CR LF in its error is the hard case: the signal keeps the line break, while
	// each log entry must remain a single line.
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));

	// Every outcome closes the server on both addresses.
	for (const QHostAddress &address :
	     {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
		QTcpSocket probe;
		probe.connectToHost(address, port);
		QVERIFY(!probe.waitForConnected(kWaitMs));
	}
	// An abort after the outcome must stay silent, so the total is still 1 and not 2.
	listener.abort();
	QCOMPARE(succeeded.size() + failed.size(), 1);
}

void TestOAuthListener::strayRequestLeavesTheAttemptToTheCallback_data()
{
	QTest::addColumn<QByteArray>("request");
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("body");

	const QByteArray notFound = "<h1>Not Found</h1>";
	const QByteArray badRequest = "<h1>Bad Request</h1>";
	const QByteArray notAllowed = "<h1>Method Not Allowed</h1>";
	// The whole body is compared in these rows, not a part of it, so a change to the page's markup
	// has to be repeated here.
	const QByteArray mismatch =
		"<html><body style='font-family:sans-serif;text-align:center;padding:60px'><h1 "
		"style='color:#f44336'>Login Failed</h1><p>Security validation failed (state mismatch). Please try "
		"again.</p></body></html>";

	QTest::newRow("favicon") << getRequest("/favicon.ico") << 404 << notFound;
	QTest::newRow("root") << getRequest("/") << 404 << notFound;
	// Nothing but a blank line: the request is complete, but it has no request line to read.
	QTest::newRow("empty request") << QByteArray("\r\n\r\n") << 400 << badRequest;
	QTest::newRow("LF-only favicon") << QByteArray("GET /favicon.ico HTTP/1.1\nHost: x\n\n") << 404 << notFound;
	// The state in this request is right, and it is still refused. Form comes before content, so a
	// malformed request cannot finish the login.
	QTest::newRow("no HTTP version")
		<< QByteArray("GET /callback?state=$STATE&token=pk_x\r\n\r\n") << 400 << badRequest;
	QTest::newRow("malformed line") << QByteArray("GARBAGE\r\n\r\n") << 400 << badRequest;
	// The second space leaves an empty target between the separators.
	QTest::newRow("two spaces")
		<< QByteArray("GET  /callback?state=$STATE&token=pk_x HTTP/1.1\r\n\r\n") << 400 << badRequest;
	QTest::newRow("absolute target")
		<< getRequest("http://localhost/callback?state=$STATE&token=pk_x") << 400 << badRequest;
	// Only the exact word GET is served. HEAD and the lower-case form are refused like POST,
	// although each carries the right state.
	QTest::newRow("POST") << getRequest("/callback?state=$STATE&token=pk_post", "POST") << 405 << notAllowed;
	QTest::newRow("HEAD") << getRequest("/callback?state=$STATE&token=pk_head", "HEAD") << 405 << notAllowed;
	QTest::newRow("lower-case get") << getRequest("/callback?state=$STATE&token=pk_x", "get") << 405 << notAllowed;
	QTest::newRow("no state") << getRequest("/callback?token=pk_abc") << 400 << mismatch;
	QTest::newRow("wrong state") << getRequest("/callback?state=0123&token=pk_abc") << 400 << mismatch;
	// The state is checked before the error is looked at. Otherwise any local page could end the
	// attempt by sending an error.
	QTest::newRow("wrong state with error") << getRequest("/callback?state=0123&error=x") << 400 << mismatch;
	// The path has to match exactly: neither a trailing slash nor another letter case is forgiven.
	QTest::newRow("trailing slash") << getRequest("/callback/?state=$STATE&token=t") << 404 << notFound;
	QTest::newRow("capital C") << getRequest("/Callback?state=$STATE&token=t") << 404 << notFound;
}

void TestOAuthListener::strayRequestLeavesTheAttemptToTheCallback()
{
	QFETCH(QByteArray, request);
	QFETCH(int, status);
	QFETCH(QByteArray, body);

	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	const Reply stray = exchange(port, {request.replace(kStatePlaceholder, state.toUtf8())});
	QCOMPARE(stray.status, status);
	QCOMPARE(stray.body, body);
	QVERIFY(stray.closed);
	// Works in both directions: a 405 must name the allowed method, and the other statuses must
	// not.
	QCOMPARE(stray.head.contains("\r\nAllow: GET\r\n"), status == 405);
	QCOMPARE(succeeded.size() + failed.size(), 0);

	// Same port and same state as before the stray request, which proves that neither was used up
	// by it.
	QCOMPARE(exchange(port, {callback(state, "pk_after")}).status, 200);
	QCOMPARE(failed.size(), 0);
	QCOMPARE(succeeded.size(), 1);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_after"));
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
	// The request line is whole but the piece ends inside the Host header, so a listener that
	// acted on the first line alone would answer too early.
	socket.write("GET /callback?state=" + state.toUtf8() + "&token=pk_split HTTP/1.1\r\nHost: loc");
	QTest::qWait(kQuietWaitMs);
	// No answer and no signal after the pause: the listener is still waiting for the blank line.
	QCOMPARE(socket.bytesAvailable(), 0);
	QCOMPARE(succeeded.size(), 0);

	QByteArray received;
	connect(&socket, &QTcpSocket::readyRead, this, [&] { received += socket.readAll(); });
	// Continues in the middle of the word, so the header is correct only if the listener joined
	// both pieces.
	socket.write("alhost\r\nAccept: */*\r\n\r\n");
	QTRY_COMPARE_WITH_TIMEOUT(succeeded.size(), 1, kWaitMs);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_split"));
	// The signal and the reply's bytes need not arrive together, so the reply gets a wait of its
	// own.
	QTRY_VERIFY_WITH_TIMEOUT(received.startsWith("HTTP/1.1 200 OK\r\n"), kWaitMs);
}

void TestOAuthListener::oneRequestPerConnection()
{
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	// A callback sent behind a stray request on the same connection is not read.
	const Reply first = exchange(port, {getRequest("/favicon.ico") + callback(state, "pk_behind")});
	// Both requests were complete in one write, yet only the first is answered before the
	// connection closes.
	QCOMPARE(first.status, 404);
	QCOMPARE(first.body, QByteArray("<h1>Not Found</h1>"));
	QVERIFY(first.closed);
	QCOMPARE(succeeded.size() + failed.size(), 0);

	// The state that was left unread is still valid on a connection of its own.
	QCOMPARE(exchange(port, {callback(state, "pk_own")}).status, 200);
	QCOMPARE(succeeded.size(), 1);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_own"));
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

	// Each header adds 1013 bytes, 11 for the name, 1000 for the padding and 2 for the line end.
	// The loop below therefore passes the bound by at most that much.
	const QByteArray header = "X-Padding: " + QByteArray(1000, 'a') + "\r\n";
	QByteArray big = "GET /callback?state=" + state.toUtf8() + "&token=t HTTP/1.1\r\n";
	while (big.size() <= OAuthListener::kMaxRequestBytes)
		big += header;
	// The final blank line is missing, so only the size can cause the refusal. Sending two pieces
	// makes the bound count the bytes collected so far and not those of a single read.
	const Reply refused = exchange(port, {big.left(8000), big.mid(8000)});
	QCOMPARE(refused.status, 431);
	QVERIFY(refused.closed);
	QCOMPARE(succeeded.size() + failed.size(), 0);

	// A request of exactly the bound is still taken.
	QByteArray fits = "GET /callback?state=" + state.toUtf8() + "&token=pk_after HTTP/1.1\r\nX-Padding: ";
	// Four bytes are set aside for the closing line ends, and the size is read before anything is
	// appended. A first part of 100 bytes is thus followed by the bound minus 104 letters.
	fits += QByteArray(OAuthListener::kMaxRequestBytes - fits.size() - 4, 'b') + "\r\n\r\n";
	QCOMPARE(fits.size(), OAuthListener::kMaxRequestBytes);
	QCOMPARE(exchange(port, {fits}).status, 200);
	QCOMPARE(succeeded.size(), 1);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_after"));
}

void TestOAuthListener::bothLoopbackAddressesLeadToTheListener_data()
{
	QTest::addColumn<QString>("host");
	QTest::newRow("127.0.0.1") << kIPv4;
	QTest::newRow("::1") << QStringLiteral("::1");
	QTest::newRow("localhost") << QStringLiteral("localhost");
}

void TestOAuthListener::bothLoopbackAddressesLeadToTheListener()
{
	QFETCH(QString, host);
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	// While the attempt runs, no other socket can listen at its port on either address.
	for (const QHostAddress &address :
	     {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
		QTcpServer other;
		QVERIFY2(!other.listen(address, port), qPrintable(address.toString()));
		// The reason matters: a listen that failed because the address does not exist would
		// otherwise pass as a port in use.
		QCOMPARE(other.serverError(), QAbstractSocket::AddressInUseError);
	}
	// The wait is spelled out only to reach the host parameter behind it.
	QCOMPARE(exchange(port, {callback(state, "pk_dual")}, kWaitMs, host).status, 200);
	QCOMPARE(succeeded.size(), 1);
	QCOMPARE(succeeded.at(0).at(0).toString(), QStringLiteral("pk_dual"));
}

void TestOAuthListener::portHeldByAnotherSocketIsNeverShared_data()
{
	QTest::addColumn<QString>("taken");
	QTest::addColumn<QString>("free");
	QTest::newRow("held on ::1") << QStringLiteral("::1") << kIPv4;
	QTest::newRow("held on 127.0.0.1") << kIPv4 << QStringLiteral("::1");
}

void TestOAuthListener::portHeldByAnotherSocketIsNeverShared()
{
	QFETCH(QString, taken);
	QFETCH(QString, free);
	// Stands in for another local process that bound the port first.
	QTcpServer other;
	// Port 0 lets the system choose, and only one of the two addresses is taken. The listener
	// could bind the other one, which is just what must not be enough.
	QVERIFY(other.listen(QHostAddress(taken), 0));
	const quint16 port = other.serverPort();

	LogCapture log;
	OAuthListener listener;
	listener.setPort(port);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	const int openedBefore = int(browser.openedUrls().size());
	// Called directly and not through start(), since no address is expected from the browser. The
	// refusal shows twice, as the return value and as a signal.
	QVERIFY(!listener.startLogin(QStringLiteral("google")));
	QCOMPARE(failed.size(), 1);
	QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("Failed to start local auth server"));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: failed to start server: ")));

	// Nothing was left listening on the free address, and the browser was never sent to the port.
	QTcpSocket probe;
	// A listener that bound the free address first has to release it again when the other one
	// fails.
	probe.connectToHost(QHostAddress(free), port);
	QVERIFY(!probe.waitForConnected(kWaitMs));
	// Gives a late launch of the browser time to show before the addresses are counted.
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(int(browser.openedUrls().size()), openedBefore);
	QVERIFY(!other.hasPendingConnections());
}

void TestOAuthListener::silentConnectionsNeitherPileUpNorKeepTheCallbackOut()
{
	// Descriptors as a desktop session usually allows; the flood alone would pass the limit.
	constexpr int kFlood = 1070;
	// Longer than kWaitMs, because the interpreter has to start and open its connections one after
	// another before it prints the count.
	constexpr int kFloodWaitMs = 30000;
	rlimit saved{};
	QCOMPARE(getrlimit(RLIMIT_NOFILE, &saved), 0);
	rlimit lowered = saved;
	// Only the soft limit is lowered, to 1024 or to the hard limit if that is smaller. The guard
	// can therefore raise it again without special rights.
	lowered.rlim_cur = std::min<rlim_t>(1024, saved.rlim_max);
	QCOMPARE(setrlimit(RLIMIT_NOFILE, &lowered), 0);
	const auto restore = qScopeGuard([&saved] { setrlimit(RLIMIT_NOFILE, &saved); });

	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));
	// Taken once the listener is running, so its own listening sockets do not count as part of the
	// flood.
	const int descriptorsBefore = openDescriptors();

	// The client ends of the flood need descriptors as well. In this process they would use up the
	// lowered limit themselves, so another process holds them.
	QProcess flood;
	flood.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	// An event loop that never sleeps, as the host's: qWait's pauses would let the backlog fill.
	QSignalSpy counted(&flood, &QProcess::readyReadStandardOutput);
	flood.start(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(kFloodScript),
						QString::number(port), QString::number(kFlood)});
	QVERIFY(flood.waitForStarted(kWaitMs));
	// Closing the input ends the script's final read, and its connections go with it. The guard
	// does this on early returns too.
	const auto stopFlood = qScopeGuard([&flood] {
		flood.closeWriteChannel();
		flood.waitForFinished(kWaitMs);
	});
	// The spy's wait runs the event loop, so the listener accepts connections while the script is
	// still opening them.
	QVERIFY(counted.wait(kFloodWaitMs));
	// Every connection must have succeeded, or the listener was not under the intended load.
	QCOMPARE(flood.readLine().trimmed().toInt(), kFlood);

	// Sockets released with deleteLater() remain children until this event is handled. Handling it
	// now keeps them out of the count below.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	// Sockets still owned are checked first, then descriptors: 1070 / 8 gives 133, so fewer than
	// 133 may have been added.
	QVERIFY(listener.findChildren<QTcpSocket *>().size() <= OAuthListener::kMaxConnections);
	// The process's descriptors as the system counts them: a small share of the flood at most.
	QVERIFY2(openDescriptors() - descriptorsBefore < kFlood / 8,
		 qPrintable(QStringLiteral("%1 -> %2").arg(descriptorsBefore).arg(openDescriptors())));
	// The browser's request still comes through while the flood holds its connections.
	QCOMPARE(exchange(port, {callback(state, "pk_flood")}).status, 200);
	QCOMPARE(succeeded.size(), 1);
}

void TestOAuthListener::idleConnectionIsClosed()
{
	OAuthListener listener;
	QSignalSpy succeeded(&listener, &OAuthListener::loginSucceeded);
	quint16 port = 0;
	QString state;
	QVERIFY(start(listener, port, state));

	QTcpSocket silent;
	silent.connectToHost(QHostAddress::LocalHost, port);
	QVERIFY(silent.waitForConnected(kWaitMs));
	QElapsedTimer elapsed;
	// The listener cannot accept before the event loop runs again, so this clock starts ahead of
	// its idle timer and cannot measure too short a time.
	elapsed.start();
	// An unfinished request, so the connection is closed even though some bytes have arrived.
	silent.write("GET /callback?state=");
	QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QAbstractSocket::UnconnectedState, OAuthListener::kIdleMs + kWaitMs);
	// A coarse timer may fire up to 5 % early.
	QVERIFY(elapsed.elapsed() >= OAuthListener::kIdleMs * 95 / 100);
	// Closing an idle connection is no outcome; the attempt goes on and takes the callback sent
	// next.
	QCOMPARE(succeeded.size(), 0);
	QCOMPARE(exchange(port, {callback(state, "pk_later")}).status, 200);
	QCOMPARE(succeeded.size(), 1);
}

void TestOAuthListener::attemptEndsAtItsTimeLimit()
{
	LogCapture log;
	OAuthListener listener;
	// Must be longer than start() needs to see the browser's address. The wait below reacts only
	// to a signal still to come, so a limit that ran out earlier would be missed.
	constexpr int kLimitMs = 1000;
	listener.setTimeoutMs(kLimitMs);
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	quint16 port = 0;
	QString state;
	QElapsedTimer elapsed;
	// Started before the attempt, so the measured time includes the whole limit and has to reach
	// 950 ms.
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
	// The attempt is already over, so this abort must not add a second failure. The pause that
	// follows lets a delayed one show.
	listener.abort();
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(failed.size(), 1);
}

void TestOAuthListener::abortEndsAWaitingAttemptOnly()
{
	LogCapture log;
	OAuthListener listener;
	QSignalSpy failed(&listener, &OAuthListener::loginFailed);
	// Without an attempt there is nothing to cancel: the listener cleans up and logs it, but
	// reports no failure.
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
	// The first abort has ended the attempt, so the second behaves like the one before any
	// attempt.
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
	// The first attempt has answered a request and is still waiting for its callback when the next
	// one starts.
	QCOMPARE(exchange(firstPort, {getRequest("/nowhere")}).status, 404);
	// Starts on the same listener with no abort in between, so startLogin() itself has to replace
	// the running attempt.
	QVERIFY(start(listener, secondPort, secondState));
	QVERIFY(secondState != firstState);

	// The old state is refused by the new attempt; its own request is read although the old attempt had one.
	QCOMPARE(exchange(secondPort, {getRequest("/callback?state=" + secondState.toUtf8() + "&token=pk_new")}).status,
		 200);
	QCOMPARE(succeeded.size(), 1);
}

// Creates the application object whose event loop drives the listener, the sockets and the timers
// in these tests.
QTEST_MAIN(TestOAuthListener)
#include "tst_oauth_listener.moc"
