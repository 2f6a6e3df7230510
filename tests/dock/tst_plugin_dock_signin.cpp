// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's sign-in section driven as a user would: e-mail and password
// against a real loopback HTTP server standing in for the service, a pasted
// key, signing out, and browser sign-ins whose browser is a stand-in program.
#include <memory>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QtTest>

#include <obs-module.h>

#include "core/api_key_store.h"
#include "dock/dock_fixture.h"
#include "signin/oauth_listener.h"
#include "support/frozen_store.h"
#include "support/locked_keyring.h"
#include "support/log_capture.h"
#include "support/stand_in_browser.h"
#include "support/store_entry.h"
#include "support/test_http_server.h"

namespace {

// Longest time a polling check waits for the server, the browser or the key store. A check that
// succeeds ends earlier.
constexpr int kWaitMs = 10000;

// Looks up the text the dock itself would show, so the comparisons do not depend on the wording or
// the language loaded.
QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

// Builds the dock's markup for an error. The argument is inserted as it is, so callers must pass
// text that has already been escaped for HTML.
QString red(const QString &html)
{
	return QStringLiteral("<span style='color:red'>%1</span>").arg(html);
}

}

class TestPluginDockSignIn : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void emailSignIn_data();
	void emailSignIn();
	void emptyFieldsSendNothing_data();
	void emptyFieldsSendNothing();
	void pendingSignInIsShownWhereASignedOutUserLooks();
	void serviceWithAnUntrustedCertificateIsRefused();
	void pastedKeySignsIn();
	void emptyPastedKeyWarnsWithoutWaiting();
	void signOutStopsAndReenablesEverything();
	void browserSignInCompletesThroughTheStandInBrowser();
	void pendingBrowserSignInIsAbortedByAnotherProvider();
	void providerClickAfterAFailedBrowserSignInAbortsNothing();
	void keyStoreRefusalOffersARetry();
	void keyStoreUnavailableIsToldWithWhatItMeans();
	void keyBehindALockedStoreIsToldWithARetry();

private:
	void signInByEmail(DockFixture &f, const QString &email, const QString &password);
	// True only when the session panel and the sign-out button are visible and the login panel is
	// not, so a half-switched dock does not count as signed in.
	bool signedIn(DockFixture &f);
	void verifySignInControlsEnabled(DockFixture &f, bool enabled);

	TestHttpServer service;
	StandInBrowser browser;
	// Number of pages opened in the browser so far, over all tests. A test raises it for every
	// page it causes to be opened, because waitForUrl takes the running number. Leaving one out
	// would make later waits look at the wrong page.
	int opened = 0;
};

// The server must be listening before its address is put into the environment, and that has to
// happen before the first dock signs in.
void TestPluginDockSignIn::initTestCase()
{
	QVERIFY(DockFixture::startHost());
	QVERIFY(service.listen());
	QVERIFY(browser.isReady());
	qputenv("PARLANTA_AUTH_BASE_URL", service.baseUrl());
}

void TestPluginDockSignIn::cleanupTestCase()
{
	DockFixture::stopHost();
}

// Runs before each test and each data row. Clearing the browser's answer means that a sign-in
// stays pending unless the test gives one. The server's reply is not reset, so tests that reach it
// set their own.
void TestPluginDockSignIn::init()
{
	DockFixture::resetSettings();
	StandInBrowser::completeWith({});
}

// Types into the fields and clicks, but does not wait. The reply comes later, so callers poll for
// the result.
void TestPluginDockSignIn::signInByEmail(DockFixture &f, const QString &email, const QString &password)
{
	QTest::keyClicks(f.find<QLineEdit>("emailEdit"), email);
	QTest::keyClicks(f.find<QLineEdit>("passwordEdit"), password);
	QTest::mouseClick(f.find<QPushButton>("signInButton"), Qt::LeftButton);
}

bool TestPluginDockSignIn::signedIn(DockFixture &f)
{
	return f.find<QWidget>("sessionPanel")->isVisible() && !f.find<QWidget>("loginPanel")->isVisible() &&
	       f.find<QPushButton>("logoutButton")->isVisible();
}

// The four buttons that start a sign-in are enabled and disabled together. On a mismatch the name
// of the button is reported, but only this helper is left, not the calling test.
void TestPluginDockSignIn::verifySignInControlsEnabled(DockFixture &f, bool enabled)
{
	for (const char *name : {"signInButton", "googleButton", "twitchButton", "kickButton"})
		QVERIFY2(f.find<QPushButton>(name)->isEnabled() == enabled, name);
}

// Covers which field of the reply gives the key and when the limit is taken over. The account
// starts with a limit of 4, so a 4 afterwards means that the reply did not change it.
void TestPluginDockSignIn::emailSignIn_data()
{
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("reply");
	QTest::addColumn<QString>("expectedKey"); // empty: not signed in
	QTest::addColumn<int>("expectedLimit");   // the limit was 4 before
	QTest::addColumn<QString>("expectedStatus");

	QTest::newRow("token and a limit of 2")
		<< 200 << QByteArray(R"({"token":"pk_tok","max_target_languages":2})") << "pk_tok" << 2 << QString();
	// An empty token does not count as a key, so the next field is used. The reply names no limit,
	// and the old one stays.
	QTest::newRow("empty token, api_key")
		<< 200 << QByteArray(R"({"token":"","api_key":"pk_api"})") << "pk_api" << 4 << QString();
	// A limit of 0 in a reply is ignored, as is the negative one in the next row: only the
	// positive limit of the first row replaces the 4.
	QTest::newRow("key and a limit of 0")
		<< 200 << QByteArray(R"({"key":"pk_key","max_target_languages":0})") << "pk_key" << 4 << QString();
	QTest::newRow("negative limit")
		<< 200 << QByteArray(R"({"token":"pk_neg","max_target_languages":-1})") << "pk_neg" << 4 << QString();
	// A status of 200 is not enough. Without a usable key the attempt is reported as failed, and
	// so is a body that is not JSON.
	QTest::newRow("no key")
		<< 200 << QByteArray(R"({"token":""})") << QString() << 4 << red(text("Status.NoTokenInResponse"));
	QTest::newRow("not JSON")
		<< 200 << QByteArray("<html>oops</html>") << QString() << 4 << red(text("Status.NoTokenInResponse"));

	QByteArray longError = R"({"error":"<b>Invalid</b> e-mail & password","detail":")";
	// Fills up to 498 bytes, and the closing quote and brace bring the body to exactly 500.
	while (longError.size() < 498)
		longError += 'x';
	longError += "\"}";
	// The user sees the first 60 characters, cut before escaping, so the markup in the error
	// appears as plain text and no escape sequence is cut in half.
	QTest::newRow("error body of 500 characters")
		<< 401 << longError << QString() << 4 << red(QString::fromUtf8(longError).left(60).toHtmlEscaped());
}

// Follows one attempt from the fields through the request to the dock's state, with separate
// checks for success and failure.
void TestPluginDockSignIn::emailSignIn()
{
	QFETCH(int, status);
	QFETCH(QByteArray, reply);
	QFETCH(QString, expectedKey);
	QFETCH(int, expectedLimit);
	QFETCH(QString, expectedStatus);

	DockFixture f;
	QVERIFY(f.show());
	f.plugin().account().setMaxTargetLanguages(4);
	service.setReply(status, reply);
	// The server keeps the requests of earlier rows and tests, so only the growth by one says
	// something about this attempt.
	const int before = service.requests().size();
	LogCapture log;
	// The outer spaces belong to the password and must be sent, whereas those around the e-mail
	// address are removed.
	const QString password = QStringLiteral("  s3cret pass ");
	signInByEmail(f, QStringLiteral("  user@example.com\t"), password);
	QTRY_COMPARE_WITH_TIMEOUT(service.requests().size(), before + 1, kWaitMs);

	const TestHttpServer::Request request = service.requests().last();
	QCOMPARE(request.method, QByteArray("POST"));
	QCOMPARE(request.path, QByteArray("/login"));
	QCOMPARE(request.header("content-type"), QByteArray("application/json"));
	// Compared byte for byte, so the body must be compact JSON with the address first.
	QCOMPARE(request.body, QByteArray(R"({"email":"user@example.com","password":"  s3cret pass "})"));

	if (!expectedKey.isEmpty()) {
		QTRY_VERIFY_WITH_TIMEOUT(signedIn(f), kWaitMs);
		QCOMPARE(f.plugin().account().apiKey(), expectedKey);
		QCOMPARE(f.plugin().account().maxTargetLanguages(), expectedLimit);
		// The password is not kept in the field once it has served its purpose.
		QVERIFY(f.find<QLineEdit>("passwordEdit")->text().isEmpty());
		QVERIFY(log.contains(QStringLiteral("[parlanta-obs] PluginDock: email login succeeded")));
		// Stay disabled inside the hidden panel until sign-out.
		verifySignInControlsEnabled(f, false);
	} else {
		// The error appears both in the status line and in the message label of the login panel,
		// which is still visible in this case.
		auto *message = f.find<QLabel>("signInMessageLabel");
		QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text(), expectedStatus, kWaitMs);
		QCOMPARE(message->text(), expectedStatus);
		QVERIFY(message->isVisible());
		QVERIFY(!signedIn(f));
		QVERIFY(f.plugin().account().apiKey().isEmpty());
		// A failed sign-in leaves the former limit alone.
		QCOMPARE(f.plugin().account().maxTargetLanguages(), 4);
		verifySignInControlsEnabled(f, true);
		// The log gets the whole body, all 500 characters of it, while the label shows only the
		// beginning.
		if (status != 200)
			QVERIFY(log.contains(QStringLiteral("[parlanta-obs] PluginDock: email login failed: ") +
					     QString::fromUtf8(reply)));
	}
	// Searches for the password without its outer spaces, so a trimmed copy would be found too.
	// Applies to success and failure alike.
	QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(password.trimmed()));
	QVERIFY(!f.find<QLabel>("signInMessageLabel")->text().contains(password.trimmed()));
}

void TestPluginDockSignIn::emptyFieldsSendNothing_data()
{
	QTest::addColumn<QString>("email");
	QTest::addColumn<QString>("password");
	QTest::newRow("no password") << "user@example.com" << "";
	QTest::newRow("blank e-mail") << "   " << "secret";
}

// Both cases are turned down before anything is sent. An address of spaces only counts as empty.
void TestPluginDockSignIn::emptyFieldsSendNothing()
{
	QFETCH(QString, email);
	QFETCH(QString, password);
	DockFixture f;
	QVERIFY(f.show());
	const int before = service.requests().size();
	QTest::keyClicks(f.find<QLineEdit>("emailEdit"), email);
	QTest::keyClicks(f.find<QLineEdit>("passwordEdit"), password);
	QTest::keyClick(f.find<QLineEdit>("passwordEdit"), Qt::Key_Return);

	QCOMPARE(f.find<QLabel>("signInMessageLabel")->text(), red(text("Status.EnterCredentials")));
	QVERIFY(f.find<QLabel>("signInMessageLabel")->isVisible());
	// The message appears at once, but a request would reach the server only after events have
	// run. Without this pause the count below would pass even if one had been sent.
	QTest::qWait(200);
	QCOMPARE(service.requests().size(), before);
	verifySignInControlsEnabled(f, true);
}

// Starts the sign-in with Return in the password field and looks at the dock before the reply has
// been handled.
void TestPluginDockSignIn::pendingSignInIsShownWhereASignedOutUserLooks()
{
	DockFixture f;
	QVERIFY(f.show());
	service.setReply(200, R"({"token":"pk_return"})");
	QTest::keyClicks(f.find<QLineEdit>("emailEdit"), QStringLiteral("user@example.com"));
	QTest::keyClicks(f.find<QLineEdit>("passwordEdit"), QStringLiteral("secret"));
	QTest::keyClick(f.find<QLineEdit>("passwordEdit"), Qt::Key_Return);

	// Until the reply arrives: the buttons are disabled, the fields stay editable, the progress is visible.
	auto *message = f.find<QLabel>("signInMessageLabel");
	// Checked without polling, because the progress text must already be there when the key press
	// returns.
	QCOMPARE(message->text(), text("Dock.Auth.SigningIn"));
	QVERIFY(message->isVisible());
	verifySignInControlsEnabled(f, false);
	QVERIFY(f.find<QLineEdit>("emailEdit")->isEnabled());
	QVERIFY(f.find<QLineEdit>("passwordEdit")->isEnabled());

	QTRY_VERIFY_WITH_TIMEOUT(signedIn(f), kWaitMs);
	QCOMPARE(f.plugin().account().apiKey(), QStringLiteral("pk_return"));
}

void TestPluginDockSignIn::serviceWithAnUntrustedCertificateIsRefused()
{
	TestHttpServer untrusted;
	QVERIFY(untrusted.listen(true));
	untrusted.setReply(200, R"({"token":"pk_untrusted"})");
	// Points the dock at the second server. This has to be done before the sign-in starts.
	qputenv("PARLANTA_AUTH_BASE_URL", untrusted.baseUrl());
	// Puts the shared server's address back on every way out, also when a check fails and leaves
	// the function early. Otherwise the following tests would talk to a server that no longer
	// exists.
	const auto restore = qScopeGuard([this] { qputenv("PARLANTA_AUTH_BASE_URL", service.baseUrl()); });

	DockFixture f;
	QVERIFY(f.show());
	LogCapture log;
	signInByEmail(f, QStringLiteral("user@example.com"), QStringLiteral("secret"));
	// Only the fixed beginning of the line is compared, since the rest is the reason given for the
	// failed connection. The label is checked by its beginning for the same reason.
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("[parlanta-obs] PluginDock: email login failed: ")),
				 kWaitMs);
	verifySignInControlsEnabled(f, true);
	QVERIFY(f.find<QLabel>("signInMessageLabel")->text().startsWith(QStringLiteral("<span style='color:red'>")));
	QVERIFY(!signedIn(f));
	QVERIFY(f.plugin().account().apiKey().isEmpty());
	// The password never reached the server: the handshake failed first.
	QVERIFY(untrusted.requests().isEmpty());
}

void TestPluginDockSignIn::pastedKeySignsIn()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *panel = f.find<QWidget>("apiKeyPanel");
	QVERIFY(!panel->isVisible());
	// The button toggles the panel: the first click opens it, the second closes it, and the third
	// opens it again for the key.
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QVERIFY(panel->isVisible());
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QVERIFY(!panel->isVisible());
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);

	auto *edit = f.find<QLineEdit>("apiKeyEdit");
	QCOMPARE(edit->echoMode(), QLineEdit::Password);
	QTest::keyClicks(edit, QStringLiteral("  pk_live_pasted  "));
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);
	// Checked without waiting, because a pasted key is accepted as it stands and no reply is
	// needed.
	QVERIFY(signedIn(f));
	QCOMPARE(f.plugin().account().apiKey(), QStringLiteral("pk_live_pasted"));
	QCOMPARE(edit->text(), QStringLiteral("  pk_live_pasted  "));
	// Signing in does not connect by itself: the status still says disconnected.
	QCOMPARE(f.find<QLabel>("statusLabel")->text(), text("Status.Disconnected"));
}

void TestPluginDockSignIn::emptyPastedKeyWarnsWithoutWaiting()
{
	DockFixture f;
	QVERIFY(f.show());
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QTest::keyClicks(f.find<QLineEdit>("apiKeyEdit"), QStringLiteral("   "));
	// The click returns at once: the warning is open, not run in a loop of its own.
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);

	// The warning is a child of the dock and exists as soon as the click has returned, though it
	// may become visible a little later.
	QMessageBox *box = f.dock()->findChild<QMessageBox *>();
	QVERIFY(box);
	QTRY_VERIFY_WITH_TIMEOUT(box->isVisible(), kWaitMs);
	QCOMPARE(box->windowTitle(), text("Error.NoApiKey.Title"));
	QCOMPARE(box->text(), text("Error.NoApiKey.Text"));
	QCOMPARE(box->standardButtons(), QMessageBox::Ok);
	// Becomes null when the box is deleted, so the wait below shows that the warning is destroyed
	// and not just hidden.
	QPointer<QMessageBox> closed = box;
	QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(closed.isNull(), kWaitMs);
	QVERIFY(!signedIn(f));
	QVERIFY(f.plugin().account().apiKey().isEmpty());
}

// Signs out while connected, which has to undo the whole session: the key, the limit, the panels
// and the connection.
void TestPluginDockSignIn::signOutStopsAndReenablesEverything()
{
	DockFixture f;
	QVERIFY(f.show());
	service.setReply(200, R"({"token":"pk_out","max_target_languages":3})");
	signInByEmail(f, QStringLiteral("user@example.com"), QStringLiteral("secret"));
	QTRY_VERIFY_WITH_TIMEOUT(signedIn(f), kWaitMs);
	// Brings the connection up first, so that there is something for signing out to stop.
	QVERIFY(f.h.startAuthenticated());
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text(), text("Status.Connected"), kWaitMs);

	QTest::mouseClick(f.find<QPushButton>("logoutButton"), Qt::LeftButton);
	QVERIFY(f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(!f.find<QWidget>("sessionPanel")->isVisible());
	QVERIFY(!f.find<QPushButton>("logoutButton")->isVisible());
	QVERIFY(!f.find<QWidget>("apiKeyPanel")->isVisible());
	QVERIFY(f.plugin().account().apiKey().isEmpty());
	// Back to 0, which means no limit, from the 3 given by the reply.
	QCOMPARE(f.plugin().account().maxTargetLanguages(), 0);
	// The buttons were left disabled by the successful sign-in, so signing out is what enables
	// them again.
	verifySignInControlsEnabled(f, true);
	QVERIFY(f.find<QLineEdit>("emailEdit")->isEnabled());
	QVERIFY(f.find<QLineEdit>("passwordEdit")->isEnabled());
	QVERIFY(f.find<QLabel>("signInMessageLabel")->isHidden());
	// The panels change within the click, but the connection closes in its own time and is
	// therefore polled.
	QTRY_COMPARE_WITH_TIMEOUT(f.plugin().wsState(), WsState::Disconnected, kWaitMs);
}

void TestPluginDockSignIn::browserSignInCompletesThroughTheStandInBrowser()
{
	DockFixture f;
	QVERIFY(f.show());
	LogCapture log;
	StandInBrowser::completeWith("token=pk_browser&max_target_languages=3");
	QTest::mouseClick(f.find<QPushButton>("googleButton"), Qt::LeftButton);
	QCOMPARE(f.find<QLabel>("signInMessageLabel")->text(),
		 text("Status.OpeningLogin").arg(QStringLiteral("google")));

	QTRY_VERIFY_WITH_TIMEOUT(signedIn(f), kWaitMs);
	// The local name hides the member, hence this->opened for the running number.
	const QUrl opened = browser.waitForUrl(++this->opened);
	// The query is left out of the comparison, which is about the service's address and the
	// provider's path.
	QCOMPARE(opened.toString(QUrl::RemoveQuery), QString::fromUtf8(service.baseUrl()) + QStringLiteral("/google"));
	QCOMPARE(f.plugin().account().apiKey(), QStringLiteral("pk_browser"));
	QCOMPARE(f.plugin().account().maxTargetLanguages(), 3);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] PluginDock: OAuth login succeeded")));
	// The log reports the success but must not contain the key.
	QVERIFY(!log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("pk_browser")));
	// The listener is released once the attempt is over.
	QTRY_VERIFY_WITH_TIMEOUT(!f.dock()->findChild<OAuthListener *>(), kWaitMs);
}

// Only one browser sign-in may be pending. Choosing another provider cancels the first, releases
// its listener once, and goes on with the new one.
void TestPluginDockSignIn::pendingBrowserSignInIsAbortedByAnotherProvider()
{
	DockFixture f;
	QVERIFY(f.show());
	LogCapture log;
	QTest::mouseClick(f.find<QPushButton>("googleButton"), Qt::LeftButton);
	// The browser has been given no answer, so Google stays pending. The page still has to be
	// counted.
	browser.waitForUrl(++opened);
	OAuthListener *google = f.dock()->findChild<OAuthListener *>();
	QVERIFY(google);
	int googleReleased = 0;
	// Counts how often the first listener is destroyed, which is checked at the end.
	connect(google, &QObject::destroyed, this, [&googleReleased] { ++googleReleased; });
	verifySignInControlsEnabled(f, false);

	// A failed e-mail attempt, started with Return in the still editable fields, re-enables the
	// provider buttons while Google still waits.
	service.setReply(403, "denied");
	QTest::keyClicks(f.find<QLineEdit>("emailEdit"), QStringLiteral("user@example.com"));
	QTest::keyClicks(f.find<QLineEdit>("passwordEdit"), QStringLiteral("wrong"));
	QTest::keyClick(f.find<QLineEdit>("passwordEdit"), Qt::Key_Return);
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("signInMessageLabel")->text(), red(QStringLiteral("denied")), kWaitMs);
	verifySignInControlsEnabled(f, true);

	QTest::mouseClick(f.find<QPushButton>("twitchButton"), Qt::LeftButton);
	// The click itself cancels the pending attempt, and it is logged exactly once. The label then
	// already shows the new provider's progress and not the cancellation.
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] PluginDock: OAuth login failed: Login cancelled")), 1);
	QCOMPARE(f.find<QLabel>("signInMessageLabel")->text(),
		 text("Status.OpeningLogin").arg(QStringLiteral("twitch")));
	QVERIFY(QUrl(browser.waitForUrl(++opened)).path().endsWith(QStringLiteral("/twitch")));
	verifySignInControlsEnabled(f, false);

	QTRY_COMPARE_WITH_TIMEOUT(googleReleased, 1, kWaitMs);
	// Carries out any deletion still queued, so that the count is final and the one listener left
	// is the one for Twitch.
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	QCOMPARE(googleReleased, 1);
	QCOMPARE(f.dock()->findChildren<OAuthListener *>().size(), 1);
}

// An attempt that has already failed must leave nothing behind for the next click to cancel.
void TestPluginDockSignIn::providerClickAfterAFailedBrowserSignInAbortsNothing()
{
	DockFixture f;
	QVERIFY(f.show());
	LogCapture log;
	// Decodes to an error text with bold tags. The label shows the tags escaped, as plain
	// characters, while the log has the text as it came.
	StandInBrowser::completeWith("error=%3Cb%3Eaccess%3C%2Fb%3E%20denied");
	QTest::mouseClick(f.find<QPushButton>("kickButton"), Qt::LeftButton);
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("signInMessageLabel")->text(),
				  red(QStringLiteral("&lt;b&gt;access&lt;/b&gt; denied")), kWaitMs);
	// The failed attempt opened a page as well. It is counted here without a wait, to keep the
	// running number right.
	++opened;
	verifySignInControlsEnabled(f, true);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] PluginDock: OAuth login failed: <b>access</b> denied")));

	// Takes the error answer away again, so that the Google attempt stays pending.
	StandInBrowser::completeWith({});
	QTest::mouseClick(f.find<QPushButton>("googleButton"), Qt::LeftButton);
	browser.waitForUrl(++opened);
	QVERIFY(!log.contains(QStringLiteral("Login cancelled")));
	// The listener of the failed attempt is released a little later, so this polls until only the
	// new one remains.
	QTRY_COMPARE_WITH_TIMEOUT(f.dock()->findChildren<OAuthListener *>().size(), 1, kWaitMs);
}

// The user dismisses the store's prompt. Signing in still works, but the key is not stored until
// the retry, which must reuse the key already held by the account.
void TestPluginDockSignIn::keyStoreRefusalOffersARetry()
{
	constexpr int kPromptWaitMs = 15000;
	DockFixture f;
	QVERIFY(f.show());
	auto *retry = f.find<QPushButton>("retryKeyStoreButton");
	QVERIFY(!retry->isVisible());
	// The start-up read has found no entry in the open store; then it is locked.
	QTRY_VERIFY_WITH_TIMEOUT(!f.plugin().account().keyStore()->readPending(), kWaitMs);

	LockedKeyring keyring;
	QVERIFY(keyring.ok());
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QTest::keyClicks(f.find<QLineEdit>("apiKeyEdit"), QStringLiteral("pk_live_refused"));
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);
	QVERIFY(signedIn(f));
	// Stands for the user refusing to unlock the store. The retry button appears only after the
	// store has reported this back.
	QVERIFY(LockedKeyring::dismissPrompt(kPromptWaitMs));
	// Offered signed in as well as out, since the key is kept for this session only.
	QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible(), kWaitMs);
	QCOMPARE(retry->text(), text("Dock.Auth.RetryKeyStore"));

	// Unlocked before the retry, so the second attempt can store the key without another prompt.
	QVERIFY(keyring.unlock());
	QTest::mouseClick(retry, Qt::LeftButton);
	// Hidden as soon as the retry starts, and checked again after the key has been stored to show
	// that it does not come back.
	QVERIFY(!retry->isVisible());
	QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("pk_live_refused"), kWaitMs);
	QVERIFY(!retry->isVisible());
}

// A desktop whose key store does not answer: signing in works, but the key
// would be gone at the next start. The dock says so where the user looks,
// with what it means, and offers to ask the store again.
void TestPluginDockSignIn::keyStoreUnavailableIsToldWithWhatItMeans()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *retry = f.find<QPushButton>("retryKeyStoreButton");
	// Held by pointer so that the store can be released in the middle of the test, not only at its
	// end.
	auto frozen = std::make_unique<FrozenStore>();
	QVERIFY(frozen->ok());
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QTest::keyClicks(f.find<QLineEdit>("apiKeyEdit"), QStringLiteral("pk_live_unkept"));
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);
	QVERIFY(signedIn(f));
	// Only late at first: nothing is said while the store may still answer.
	QTest::qWait(CredentialStore::kDeadlineMs + 500);
	// The deadline of a single request has passed, but not yet the longer time after which the
	// store counts as unavailable.
	QVERIFY(!retry->isVisible());
	QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible(), ApiKeyStore::kUnavailableAfterMs + kWaitMs);
	// The user is signed in and the login panel is hidden, so the explanation goes to the status
	// line. It is escaped there because the label shows markup. The tooltip has the text
	// unescaped.
	QVERIFY(f.find<QLabel>("statusLabel")->text().contains(text("Dock.Auth.KeyStoreUnavailable").toHtmlEscaped()));
	QCOMPARE(retry->toolTip(), text("Dock.Auth.KeyStoreUnavailable"));

	// The store has to answer again before the retry is clicked. The key then arrives without the
	// user typing it a second time.
	frozen.reset();
	QTest::mouseClick(retry, Qt::LeftButton);
	QVERIFY(!retry->isVisible());
	QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("pk_live_unkept"), kWaitMs);
}

// At start-up the keyring is locked and its unlock prompt is dismissed: the
// store then finds no entry, though the key is there. The dock says the store
// is locked, not that there is no key, and the retry reads it once unlocked.
void TestPluginDockSignIn::keyBehindALockedStoreIsToldWithARetry()
{
	constexpr int kPromptWaitMs = 15000;
	{
		// Stores the key and is destroyed at the end of the block, so the dock below can only
		// learn the key from the store.
		PluginParts writer;
		writer.account().setApiKey(QStringLiteral("pk_live_locked"));
		// Writing goes on after setApiKey has returned. Locking the store before the entry is
		// there would leave nothing to find.
		QTRY_COMPARE_WITH_TIMEOUT(storedKey(), QStringLiteral("pk_live_locked"), kWaitMs);
	}
	// Locked before the dock is built, because the read at start-up is the one that has to be
	// refused.
	LockedKeyring keyring;
	QVERIFY(keyring.ok());
	DockFixture f;
	QVERIFY(f.show());
	QVERIFY(LockedKeyring::dismissPrompt(kPromptWaitMs));
	auto *retry = f.find<QPushButton>("retryKeyStoreButton");
	QTRY_VERIFY_WITH_TIMEOUT(retry->isVisible(), kWaitMs);
	QVERIFY(!signedIn(f));
	// The user is signed out here, so the reason is given in the login panel's message label.
	QVERIFY(f.find<QLabel>("signInMessageLabel")->text().contains(text("Dock.Auth.KeyStoreLocked").toHtmlEscaped()));

	QVERIFY(keyring.unlock());
	QTest::mouseClick(retry, Qt::LeftButton);
	// Reading the store takes time, so the sign-in that follows from the key found is polled.
	QTRY_VERIFY_WITH_TIMEOUT(signedIn(f), kWaitMs);
	QCOMPARE(f.plugin().account().apiKey(), QStringLiteral("pk_live_locked"));
}

// Generates main() for the class. The moc output is included here because the Q_OBJECT class is
// declared in this source file.
QTEST_MAIN(TestPluginDockSignIn)
#include "tst_plugin_dock_signin.moc"
