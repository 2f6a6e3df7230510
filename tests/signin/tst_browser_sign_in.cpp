// SPDX-License-Identifier: GPL-2.0-or-later
// One browser sign-in attempt without any widget: its listener on loopback
// answered by real HTTP requests to the callback, each way the attempt ends
// (a callback, its time limit, the user's cancel) reported exactly once and
// followed by the attempt's own release, and two attempts that share nothing.
// The desktop's browser is a stand-in that records the address it was sent to.
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include "signin/browser_sign_in.h"
#include "support/log_capture.h"
#include "support/stand_in_browser.h"

namespace {

constexpr int kWaitMs = 5000;
constexpr int kQuietWaitMs = 300;
const QString kBaseUrl = QStringLiteral("http://127.0.0.1:9/auth");

// The callback's address as the browser was given it.
struct Redirect {
	quint16 port = 0;
	QString state;
};

// One request to the listener over loopback; the status of its answer, 0 when none came.
int callback(quint16 port, const QByteArray &query)
{
	QTcpSocket socket;
	socket.connectToHost(QStringLiteral("127.0.0.1"), port);
	if (!socket.waitForConnected(kWaitMs))
		return 0;
	socket.write("GET /callback?" + query + " HTTP/1.1\r\nHost: localhost\r\n\r\n");
	socket.flush();
	QByteArray received;
	QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
	(void)QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, kWaitMs);
	received += socket.readAll();
	const QList<QByteArray> statusLine = received.left(received.indexOf("\r\n")).split(' ');
	return statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
}

QByteArray withState(const QString &state, const QByteArray &rest)
{
	return "state=" + QUrl::toPercentEncoding(state) + (rest.isEmpty() ? QByteArray() : '&' + rest);
}

// An attempt with spies on both outcomes, and whether it has been released.
struct Attempt {
	Attempt()
		: signIn(new BrowserSignIn), succeeded(signIn, &BrowserSignIn::succeeded),
		  failed(signIn, &BrowserSignIn::failed), alive(signIn)
	{
	}
	~Attempt() { delete alive.data(); }
	int outcomes() const { return int(succeeded.size() + failed.size()); }
	// Exactly one outcome, and the attempt deleted once the event loop has run.
	bool endedOnceAndReleased()
	{
		QTest::qWait(50);
		return outcomes() == 1 && QTest::qWaitFor([this] { return alive.isNull(); }, kWaitMs);
	}

	BrowserSignIn *signIn;
	QSignalSpy succeeded;
	QSignalSpy failed;
	QPointer<BrowserSignIn> alive;
};

}

class TestBrowserSignIn : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void init();

	void callbackEndsTheAttempt_data();
	void callbackEndsTheAttempt();
	void wrongOrMissingStateIsRefusedAndTheAttemptWaits_data();
	void wrongOrMissingStateIsRefusedAndTheAttemptWaits();
	void attemptEndsAtItsTimeLimit();
	void cancelEndsAWaitingAttemptOnly();
	void secondAttemptIsIndependentOfTheFirst();

private:
	// Starts the attempt and returns where the browser was told to come back.
	Redirect start(Attempt &attempt, const QString &provider = QStringLiteral("google"));

	StandInBrowser browser;
	int opened = 0;
};

void TestBrowserSignIn::initTestCase()
{
	QVERIFY(browser.isReady());
	qputenv("PARLANTA_AUTH_BASE_URL", kBaseUrl.toUtf8());
}

void TestBrowserSignIn::init()
{
	StandInBrowser::completeWith({});
}

Redirect TestBrowserSignIn::start(Attempt &attempt, const QString &provider)
{
	attempt.signIn->start(provider);
	const QUrlQuery query(browser.waitForUrl(++opened));
	return {quint16(QUrl(query.queryItemValue(QStringLiteral("redirect_uri"))).port()),
		query.queryItemValue(QStringLiteral("state"))};
}

void TestBrowserSignIn::callbackEndsTheAttempt_data()
{
	QTest::addColumn<QByteArray>("query"); // after the state
	QTest::addColumn<int>("status");
	QTest::addColumn<bool>("success");
	QTest::addColumn<QString>("value"); // key, or error text
	QTest::addColumn<int>("maxLanguages");

	QTest::newRow("token") << QByteArray("token=pk_abc") << 200 << true << "pk_abc" << 0;
	QTest::newRow("token and a limit")
		<< QByteArray("token=pk_abc&max_target_languages=3") << 200 << true << "pk_abc" << 3;
	QTest::newRow("the service's error")
		<< QByteArray("error=%3Cb%3Edenied%3C%2Fb%3E") << 200 << false << "<b>denied</b>" << 0;
	QTest::newRow("no token") << QByteArray("token=") << 200 << false << "No token received from auth server" << 0;
}

void TestBrowserSignIn::callbackEndsTheAttempt()
{
	QFETCH(QByteArray, query);
	QFETCH(int, status);
	QFETCH(bool, success);
	QFETCH(QString, value);
	QFETCH(int, maxLanguages);

	LogCapture log;
	Attempt attempt;
	const Redirect redirect = start(attempt);
	QVERIFY(redirect.port != 0);
	QVERIFY(attempt.signIn->isPending());

	QCOMPARE(callback(redirect.port, withState(redirect.state, query)), status);
	QTRY_COMPARE_WITH_TIMEOUT(attempt.outcomes(), 1, kWaitMs);
	QVERIFY(attempt.endedOnceAndReleased());
	if (success) {
		QCOMPARE(attempt.succeeded.at(0).at(0).toString(), value);
		QCOMPARE(attempt.succeeded.at(0).at(1).toInt(), maxLanguages);
		QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(value));
	} else {
		QCOMPARE(attempt.failed.at(0).at(0).toString(), value);
	}
	// The attempt's listener has gone with it.
	QCOMPARE(callback(redirect.port, withState(redirect.state, "token=pk_late")), 0);
}

void TestBrowserSignIn::wrongOrMissingStateIsRefusedAndTheAttemptWaits_data()
{
	QTest::addColumn<bool>("withAState");
	QTest::newRow("another state") << true;
	QTest::newRow("no state") << false;
}

void TestBrowserSignIn::wrongOrMissingStateIsRefusedAndTheAttemptWaits()
{
	QFETCH(bool, withAState);
	LogCapture log;
	Attempt attempt;
	const Redirect redirect = start(attempt);
	const QByteArray forged =
		withAState ? withState(QStringLiteral("0123456789abcdef0123456789abcdef"), "token=pk_forged")
			   : QByteArray("token=pk_forged");
	QCOMPARE(callback(redirect.port, forged), 400);
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(attempt.outcomes(), 0);
	QVERIFY(attempt.signIn->isPending());
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: state mismatch (CSRF check failed)")));

	// The real redirect still completes the attempt, with its own key.
	QCOMPARE(callback(redirect.port, withState(redirect.state, "token=pk_real")), 200);
	QTRY_COMPARE_WITH_TIMEOUT(attempt.outcomes(), 1, kWaitMs);
	QVERIFY(attempt.endedOnceAndReleased());
	QCOMPARE(attempt.succeeded.at(0).at(0).toString(), QStringLiteral("pk_real"));
}

void TestBrowserSignIn::attemptEndsAtItsTimeLimit()
{
	constexpr int kLimitMs = 400;
	Attempt attempt;
	attempt.signIn->setTimeoutMs(kLimitMs);
	QElapsedTimer clock;
	clock.start();
	const Redirect redirect = start(attempt);
	QTRY_COMPARE_WITH_TIMEOUT(attempt.failed.size(), 1, kWaitMs);
	QVERIFY2(clock.elapsed() >= kLimitMs - 50, qPrintable(QString::number(clock.elapsed())));
	QCOMPARE(attempt.failed.at(0).at(0).toString(), QStringLiteral("Login timed out. Please try again."));
	QVERIFY(attempt.endedOnceAndReleased());
	QCOMPARE(callback(redirect.port, withState(redirect.state, "token=pk_late")), 0);
}

void TestBrowserSignIn::cancelEndsAWaitingAttemptOnly()
{
	LogCapture log;
	Attempt attempt;
	const Redirect redirect = start(attempt);
	// Reported at once, before cancel() returns: the caller goes on knowing the attempt is over.
	attempt.signIn->cancel();
	QCOMPARE(attempt.failed.size(), 1);
	QCOMPARE(attempt.failed.at(0).at(0).toString(), QStringLiteral("Login cancelled"));
	QVERIFY(!attempt.signIn->isPending());
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] OAuthListener: login aborted by user")));
	// Cancelled again, or started again, before its release: nothing more happens.
	attempt.signIn->cancel();
	attempt.signIn->start(QStringLiteral("kick"));
	QVERIFY(attempt.endedOnceAndReleased());
	QCOMPARE(browser.openedUrls().size(), opened);
	QCOMPARE(callback(redirect.port, withState(redirect.state, "token=pk_late")), 0);

	// An attempt that ended by its callback is not cancelled afterwards.
	Attempt done;
	const Redirect doneRedirect = start(done);
	connect(done.signIn, &BrowserSignIn::succeeded, done.signIn, &BrowserSignIn::cancel);
	QCOMPARE(callback(doneRedirect.port, withState(doneRedirect.state, "token=pk_done")), 200);
	QTRY_COMPARE_WITH_TIMEOUT(done.outcomes(), 1, kWaitMs);
	QVERIFY(done.endedOnceAndReleased());
	QCOMPARE(done.succeeded.size(), 1);
}

void TestBrowserSignIn::secondAttemptIsIndependentOfTheFirst()
{
	Attempt first;
	const Redirect one = start(first, QStringLiteral("google"));
	Attempt second;
	const Redirect two = start(second, QStringLiteral("twitch"));
	QVERIFY(QUrl(browser.openedUrls().last()).path().endsWith(QStringLiteral("/twitch")));
	QVERIFY(one.port != two.port);
	QVERIFY(one.state != two.state);

	// Neither attempt takes the other's state.
	QCOMPARE(callback(one.port, withState(two.state, "token=pk_crossed")), 400);
	QTest::qWait(kQuietWaitMs);
	QCOMPARE(first.outcomes() + second.outcomes(), 0);

	// Cancelling the first leaves the second waiting, and the second ends with its own key.
	first.signIn->cancel();
	QVERIFY(first.endedOnceAndReleased());
	QVERIFY(second.signIn->isPending());
	QCOMPARE(second.outcomes(), 0);
	QCOMPARE(callback(two.port, withState(two.state, "token=pk_second")), 200);
	QTRY_COMPARE_WITH_TIMEOUT(second.outcomes(), 1, kWaitMs);
	QVERIFY(second.endedOnceAndReleased());
	QCOMPARE(second.succeeded.at(0).at(0).toString(), QStringLiteral("pk_second"));
	QCOMPARE(first.failed.at(0).at(0).toString(), QStringLiteral("Login cancelled"));
}

QTEST_MAIN(TestBrowserSignIn)
#include "tst_browser_sign_in.moc"
