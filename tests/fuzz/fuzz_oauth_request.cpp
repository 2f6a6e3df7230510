// SPDX-License-Identifier: GPL-2.0-or-later
// The bytes a browser sends to the sign-in listener, over a real loopback
// connection to a real attempt. "STATE" in the input stands for the attempt's
// state value, so that the callback's success and error paths are reached.
// Besides the sanitizers' checks: every answer is one of the listener's pages
// with a well-formed head, an error text reaches its page only escaped, a
// request over the bound before its blank line is answered 431, only the
// callback with the attempt's state ends it, and each attempt ends with
// exactly one outcome.
#include <cstddef>
#include <cstdint>

#include <sys/socket.h>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include "fuzz_support.h"
#include "signin/oauth_listener.h"
#include "signin/oauth_pages.h"

namespace {

// Far beyond what a loopback exchange takes; only a listener that never answers waits it out.
constexpr int kExchangeBoundMs = 500;
const QByteArray kStatePlaceholder = QByteArrayLiteral("STATE");
const QByteArray kBlankLine = QByteArrayLiteral("\r\n\r\n");
const QString kNoTokenFailed = QStringLiteral("No token received from auth server");
const QString kInvalidTokenFailed = QStringLiteral("Invalid token received from auth server");

// Stands in for the desktop's browser: keeps the address the listener opens.
class Browser : public QObject {
	Q_OBJECT

public:
	QUrl lastUrl;

public slots:
	void open(const QUrl &url) { lastUrl = url; }
};

Browser *browser = nullptr;

struct Outcomes {
	int succeeded = 0;
	int failed = 0;
	QString token;
	QString error;

	int total() const { return succeeded + failed; }
};

struct Answer {
	int status = 0;
	QByteArray head;
	QByteArray body;
};

// Just past the first empty line, which ends in CR LF or a bare LF; -1 without one.
qsizetype headEnd(const QByteArray &request)
{
	const qsizetype bare = request.indexOf("\n\n");
	const qsizetype crlf = request.indexOf("\n\r\n");
	if (bare < 0 && crlf < 0)
		return -1;
	if (crlf < 0 || (bare >= 0 && bare < crlf))
		return bare + 2;
	return crlf + 3;
}

// Whether the listener must answer these bytes: at their empty line, or once
// they pass the bound without one (431). Anything shorter stays unanswered.
bool answerExpected(const QByteArray &request, bool &tooLarge)
{
	const qsizetype end = headEnd(request);
	const qsizetype needed = end < 0 ? request.size() : end;
	tooLarge = needed > OAuthListener::kMaxRequestBytes;
	return tooLarge || end >= 0;
}

// Sends the request as one write and collects what comes back until the
// listener closes. A request without an answer is ended by the client's half
// close, after which the listener, seeing the end, closes too.
QByteArray exchange(quint16 port, const QByteArray &request, bool expectAnswer, bool &closed)
{
	QTcpSocket client;
	QByteArray received;
	QObject::connect(&client, &QTcpSocket::readyRead, [&] { received += client.readAll(); });
	client.connectToHost(QHostAddress::LocalHost, port);
	client.write(request);
	bool halfClosed = false;
	const QDeadlineTimer deadline(kExchangeBoundMs);
	while (client.state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired()) {
		QCoreApplication::processEvents();
		QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
		if (!expectAnswer && !halfClosed && client.state() == QAbstractSocket::ConnectedState &&
		    client.bytesToWrite() == 0) {
			::shutdown(int(client.socketDescriptor()), SHUT_WR);
			halfClosed = true;
		}
	}
	closed = client.state() == QAbstractSocket::UnconnectedState;
	received += client.readAll();
	return received;
}

Answer parseAnswer(const QByteArray &bytes)
{
	Answer answer;
	const qsizetype end = bytes.indexOf(kBlankLine);
	if (end < 0)
		return answer;
	answer.head = bytes.left(end + kBlankLine.size());
	answer.body = bytes.mid(end + kBlankLine.size());
	const QList<QByteArray> statusLine = answer.head.left(answer.head.indexOf("\r\n")).split(' ');
	answer.status = statusLine.size() > 1 ? statusLine.at(1).toInt() : 0;
	return answer;
}

QByteArray page(const char *text)
{
	return QByteArray(text);
}

// The answer is one of the listener's pages, with the outcome that page stands for.
void checkAnswer(const Answer &answer, const Outcomes &outcomes, bool tooLarge)
{
	FUZZ_CHECK(answer.head.contains("\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n"));
	FUZZ_CHECK((answer.status == 431) == tooLarge);
	FUZZ_CHECK(outcomes.total() <= 1);

	const QByteArray &body = answer.body;
	const QByteArray errorBefore = page(OAuthPages::kErrorBefore);
	const QByteArray errorAfter = page(OAuthPages::kErrorAfter);
	switch (answer.status) {
	case 431:
		FUZZ_CHECK(answer.head.startsWith("HTTP/1.1 431 Request Header Fields Too Large\r\n"));
		FUZZ_CHECK(body == page(OAuthPages::kTooLarge) && outcomes.total() == 0);
		return;
	case 404:
		FUZZ_CHECK(answer.head.startsWith("HTTP/1.1 404 Not Found\r\n"));
		FUZZ_CHECK(body == page(OAuthPages::kNotFound) && outcomes.total() == 0);
		return;
	case 405:
		FUZZ_CHECK(answer.head.startsWith("HTTP/1.1 405 Method Not Allowed\r\n"));
		FUZZ_CHECK(answer.head.contains("\r\nAllow: GET\r\n"));
		FUZZ_CHECK(body == page(OAuthPages::kMethodNotAllowed) && outcomes.total() == 0);
		return;
	case 400:
		// A malformed request or another attempt's state: answered, and the attempt goes on.
		FUZZ_CHECK(answer.head.startsWith("HTTP/1.1 400 Bad Request\r\n"));
		FUZZ_CHECK(body == page(OAuthPages::kBadRequest) || body == page(OAuthPages::kStateMismatch));
		FUZZ_CHECK(outcomes.total() == 0);
		return;
	case 200:
		FUZZ_CHECK(answer.head.startsWith("HTTP/1.1 200 OK\r\n"));
		if (body == page(OAuthPages::kSuccess)) {
			FUZZ_CHECK(outcomes.succeeded == 1 && OAuthListener::isPlausibleKey(outcomes.token));
			return;
		}
		if (body == page(OAuthPages::kNoToken)) {
			FUZZ_CHECK(outcomes.failed == 1 && outcomes.error == kNoTokenFailed);
			return;
		}
		if (body == page(OAuthPages::kInvalidToken)) {
			FUZZ_CHECK(outcomes.failed == 1 && outcomes.error == kInvalidTokenFailed);
			return;
		}
		FUZZ_CHECK(body.startsWith(errorBefore) && body.endsWith(errorAfter));
		FUZZ_CHECK(outcomes.failed == 1);
		{
			const QByteArray text =
				body.mid(errorBefore.size(), body.size() - errorBefore.size() - errorAfter.size());
			FUZZ_CHECK(!text.contains('<') && !text.contains('>'));
			FUZZ_CHECK(text == outcomes.error.toHtmlEscaped().toUtf8());
		}
		return;
	default:
		FUZZ_CHECK(!"an answer that is none of the listener's pages");
	}
}

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	// The listener needs the GUI side of Qt for the desktop's browser only; no display is used.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	// Never destroyed, as in the other targets; the handler's receiver lives as long.
	new QGuiApplication(*argc, *argv);
	browser = new Browser;
	QDesktopServices::setUrlHandler(QStringLiteral("https"), browser, "open");
	QDesktopServices::setUrlHandler(QStringLiteral("http"), browser, "open");
	FuzzSupport::silenceHostLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Outcomes outcomes;
	{
		OAuthListener listener;
		QObject::connect(&listener, &OAuthListener::loginSucceeded, [&](const QString &token, int) {
			++outcomes.succeeded;
			outcomes.token = token;
		});
		QObject::connect(&listener, &OAuthListener::loginFailed, [&](const QString &error) {
			++outcomes.failed;
			outcomes.error = error;
		});
		browser->lastUrl.clear();
		FUZZ_CHECK(listener.startLogin(QStringLiteral("google")));
		const QUrlQuery query(browser->lastUrl);
		const quint16 port = QUrl(query.queryItemValue(QStringLiteral("redirect_uri"))).port();
		const QByteArray state = query.queryItemValue(QStringLiteral("state")).toLatin1();
		FUZZ_CHECK(port != 0 && !state.isEmpty());

		const QByteArray request = QByteArray(reinterpret_cast<const char *>(data), qsizetype(size))
						   .replace(kStatePlaceholder, state);
		bool tooLarge = false;
		const bool expectAnswer = answerExpected(request, tooLarge);
		bool closed = false;
		const QByteArray received = exchange(port, request, expectAnswer, closed);
		if (expectAnswer) {
			FUZZ_CHECK(closed);
			checkAnswer(parseAnswer(received), outcomes, tooLarge);
		} else {
			FUZZ_CHECK(received.isEmpty() && outcomes.total() == 0);
		}

		listener.abort();
		FUZZ_CHECK(outcomes.total() == 1);
	}
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	return 0;
}

#include "fuzz_oauth_request.moc"
