// SPDX-License-Identifier: GPL-2.0-or-later
// The e-mail sign-in exchange without any widget: the request as the service
// receives it on a real loopback HTTP server, and every kind of reply read
// into exactly one outcome.
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include "signin/email_sign_in.h"
#include "support/test_http_server.h"

namespace {

// Upper bound for one attempt to report anything. A passing run goes on at the first signal, so
// only a hanging attempt costs the full ten seconds.
constexpr int kWaitMs = 10000;
const QString kEmail = QStringLiteral("user@example.com");
// Spaces at both ends belong to the password.
const QString kPassword = QStringLiteral("  s3cret pass ");

// The three signals of EmailSignIn folded into one value, so that a data row can state its
// expectation in plain columns. signIn() adds two kinds no test expects, "none" after a timeout
// and "several" after more than one signal, and either makes the comparison fail.
struct Outcome {
	QString kind;  // "ok", "no key" or "failed"
	QString value; // key or message
	int maxTargetLanguages = 0;
};

// Runs one attempt and waits for its single outcome.
Outcome signIn(const QString &email = kEmail, const QString &password = kPassword)
{
	// The spies are attached before start(), so a signal emitted while start() is still running is
	// counted too.
	EmailSignIn signIn;
	QSignalSpy succeeded(&signIn, &EmailSignIn::loginSucceeded);
	QSignalSpy noKey(&signIn, &EmailSignIn::keyMissing);
	QSignalSpy failed(&signIn, &EmailSignIn::loginFailed);
	signIn.start(email, password);
	if (!QTest::qWaitFor([&] { return succeeded.size() + noKey.size() + failed.size() > 0; }, kWaitMs))
		return {QStringLiteral("none"), {}, 0};
	// A late second report would show here.
	QTest::qWait(50);
	// The sum catches mixed reports as well as repeated ones: one success and one failure give 2,
	// which becomes "several".
	if (succeeded.size() + noKey.size() + failed.size() != 1)
		return {QStringLiteral("several"), {}, 0};
	if (!succeeded.isEmpty())
		return {QStringLiteral("ok"), succeeded.at(0).at(0).toString(), succeeded.at(0).at(1).toInt()};
	if (!noKey.isEmpty())
		return {QStringLiteral("no key"), {}, 0};
	return {QStringLiteral("failed"), failed.at(0).at(0).toString(), 0};
}

}

// Each test points PARLANTA_AUTH_BASE_URL at a server, prepares its reply if it needs one, and
// runs a fresh EmailSignIn through signIn(). The variable and the service are shared by all tests,
// so a test that redirects the variable has to put it back.
class TestEmailSignIn : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();

	void requestCarriesTheFieldsAsJson();
	void replies_data();
	void replies();
	void unreachableServiceFailsWithTheErrorText();
	void serviceWithAnUntrustedCertificateNeverGetsThePassword();

private:
	TestHttpServer service;
};

void TestEmailSignIn::initTestCase()
{
	QVERIFY(service.listen());
	qputenv("PARLANTA_AUTH_BASE_URL", service.baseUrl());
}

void TestEmailSignIn::requestCarriesTheFieldsAsJson()
{
	service.setReply(200, R"({"token":"pk_tok"})");
	// The service outlives single tests and may already hold requests, so the count is taken
	// relative to this moment.
	const int before = service.requests().size();
	QCOMPARE(signIn(kEmail, kPassword).kind, QStringLiteral("ok"));

	QCOMPARE(service.requests().size(), before + 1);
	const TestHttpServer::Request request = service.requests().last();
	QCOMPARE(request.method, QByteArray("POST"));
	QCOMPARE(request.path, QByteArray("/login"));
	QCOMPARE(request.header("content-type"), QByteArray("application/json"));
	// Compared byte for byte: compact JSON, the e-mail first, and the password with its two
	// leading spaces and one trailing space kept.
	QCOMPARE(request.body, QByteArray(R"({"email":"user@example.com","password":"  s3cret pass "})"));
}

void TestEmailSignIn::replies_data()
{
	QTest::addColumn<int>("status");
	QTest::addColumn<QByteArray>("reply");
	QTest::addColumn<QString>("kind");
	QTest::addColumn<QString>("value");
	QTest::addColumn<int>("maxTargetLanguages");

	QTest::newRow("token and a limit")
		<< 200 << QByteArray(R"({"token":"pk_tok","max_target_languages":2})") << "ok" << "pk_tok" << 2;
	// An empty string counts as absent. With all three fields present, api_key is taken before
	// key.
	QTest::newRow("empty token, api_key")
		<< 200 << QByteArray(R"({"token":"","api_key":"pk_api","key":"pk_k"})") << "ok" << "pk_api" << 0;
	QTest::newRow("key") << 200 << QByteArray(R"({"key":"pk_key"})") << "ok" << "pk_key" << 0;
	// A token of the wrong type is passed over like a missing one and does not spoil the reply.
	QTest::newRow("token not a string, key")
		<< 200 << QByteArray(R"({"token":42,"key":"pk_key"})") << "ok" << "pk_key" << 0;
	// The string "3" is not converted: the limit becomes 0 and the login still succeeds.
	QTest::newRow("limit not a number")
		<< 200 << QByteArray(R"({"token":"pk_t","max_target_languages":"3"})") << "ok" << "pk_t" << 0;
	QTest::newRow("negative limit passed on")
		<< 200 << QByteArray(R"({"token":"pk_t","max_target_languages":-1})") << "ok" << "pk_t" << -1;
	QTest::newRow("empty key") << 200 << QByteArray(R"({"token":""})") << "no key" << "" << 0;
	// From here on a 200 without a usable key is "no key" rather than "failed", even when the body
	// is no JSON object at all.
	QTest::newRow("empty body") << 200 << QByteArray() << "no key" << "" << 0;
	QTest::newRow("not JSON") << 200 << QByteArray("<html>oops</html>") << "no key" << "" << 0;
	QTest::newRow("JSON array") << 200 << QByteArray(R"(["pk_tok"])") << "no key" << "" << 0;
	// An error's body is the message, even when it holds a key.
	QTest::newRow("401 with a body") << 401 << QByteArray(R"({"error":"bad password","token":"pk_no"})") << "failed"
					 << R"({"error":"bad password","token":"pk_no"})" << 0;
	QTest::newRow("500, UTF-8 body") << 500 << QByteArray("Überlastet") << "failed" << "Überlastet" << 0;
}

void TestEmailSignIn::replies()
{
	QFETCH(int, status);
	QFETCH(QByteArray, reply);
	QFETCH(QString, kind);
	QFETCH(QString, value);
	QFETCH(int, maxTargetLanguages);

	service.setReply(status, reply);
	const Outcome outcome = signIn();
	QCOMPARE(outcome.kind, kind);
	QCOMPARE(outcome.value, value);
	QCOMPARE(outcome.maxTargetLanguages, maxTargetLanguages);
}

void TestEmailSignIn::unreachableServiceFailsWithTheErrorText()
{
	// A port that was just free: nothing listens there.
	quint16 port = 0;
	{
		QTcpServer probe;
		QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
		// The port has to be read while the probe still listens. The end of this block closes the
		// probe, and the port then refuses connections.
		port = probe.serverPort();
	}
	qputenv("PARLANTA_AUTH_BASE_URL", QByteArrayLiteral("http://127.0.0.1:") + QByteArray::number(port));
	// A failing QCOMPARE or QVERIFY returns from the test at once, so only a guard brings the
	// shared address back on each path.
	const auto restore = qScopeGuard([this] { qputenv("PARLANTA_AUTH_BASE_URL", service.baseUrl()); });

	const Outcome outcome = signIn();
	QCOMPARE(outcome.kind, QStringLiteral("failed"));
	QVERIFY2(outcome.value.contains(QStringLiteral("refused"), Qt::CaseInsensitive), qPrintable(outcome.value));
}

void TestEmailSignIn::serviceWithAnUntrustedCertificateNeverGetsThePassword()
{
	TestHttpServer untrusted;
	QVERIFY(untrusted.listen(true));
	// The reply holds a usable key, so a client that accepted the connection would end as "ok" and
	// fail the comparison below.
	untrusted.setReply(200, R"({"token":"pk_untrusted"})");
	qputenv("PARLANTA_AUTH_BASE_URL", untrusted.baseUrl());
	const auto restore = qScopeGuard([this] { qputenv("PARLANTA_AUTH_BASE_URL", service.baseUrl()); });

	QCOMPARE(signIn().kind, QStringLiteral("failed"));
	// "failed" alone does not tell how far the client got. An empty request list shows that no
	// request, and so no password, reached the server.
	QVERIFY(untrusted.requests().isEmpty());
}

QTEST_MAIN(TestEmailSignIn)
#include "tst_email_sign_in.moc"
