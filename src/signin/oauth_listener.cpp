// SPDX-License-Identifier: GPL-2.0-or-later
#include "signin/oauth_listener.h"

#include <algorithm>

#include <QDesktopServices>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "common/endpoints.h"
#include "common/log_text.h"
#include "common/logger.h"
#include "signin/oauth_pages.h"

namespace {

constexpr Logger kLog{"OAuthListener: "};
constexpr const char *kBufferProperty = "_httpBuf";
constexpr const char *kCallbackPath = "/callback";
constexpr int kStateWords = 4; // 4 × 32 bits from the system's cryptographic source
// Ports tried when another process already holds the chosen one on ::1.
constexpr int kListenAttempts = 8;

QString newState()
{
	quint32 words[kStateWords];
	QRandomGenerator::system()->fillRange(words);
	return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof(words)).toHex());
}

const char *reasonPhrase(int status)
{
	switch (status) {
	case 200:
		return "OK";
	case 400:
		return "Bad Request";
	case 404:
		return "Not Found";
	case 405:
		return "Method Not Allowed";
	case 431:
		return "Request Header Fields Too Large";
	default:
		return "Error";
	}
}

// Where the request's head ends: just past its first empty line, which ends in
// CR LF or, as HTTP lets a server accept, in a bare LF; -1 while there is none.
// The search starts a few bytes before from, so that a line end split across
// two reads is found without scanning the whole buffer again.
qsizetype headEnd(const QByteArray &bytes, qsizetype from)
{
	for (qsizetype lf = bytes.indexOf('\n', qMax<qsizetype>(0, from - 2)); lf >= 0;
	     lf = bytes.indexOf('\n', lf + 1)) {
		if (lf + 1 < bytes.size() && bytes.at(lf + 1) == '\n')
			return lf + 2;
		if (lf + 2 < bytes.size() && bytes.at(lf + 1) == '\r' && bytes.at(lf + 2) == '\n')
			return lf + 3;
	}
	return -1;
}

bool isKeyCharacter(QChar c)
{
	return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
	       QStringView(u"-._~+/=").contains(c);
}

}

OAuthListener::OAuthListener(QObject *parent) : QObject(parent) {}

OAuthListener::~OAuthListener()
{
	cleanup();
}

bool OAuthListener::isPlausibleKey(const QString &key)
{
	return !key.isEmpty() && key.size() <= kMaxKeyLength && std::all_of(key.begin(), key.end(), isKeyCharacter);
}

bool OAuthListener::startLogin(const QString &provider)
{
	cleanup();

	QString error;
	if (!listenOnLoopback(error)) {
		kLog.warning("failed to start server: %s", qUtf8Printable(error));
		fail(QStringLiteral("Failed to start local auth server"));
		return false;
	}
	const quint16 port = server->serverPort();
	kLog.info("listening on port %u for %s login", unsigned(port), qUtf8Printable(provider));

	timeoutTimer = new QTimer(this);
	timeoutTimer->setSingleShot(true);
	connect(timeoutTimer, &QTimer::timeout, this, &OAuthListener::onTimeout);
	timeoutTimer->start(timeoutMs);

	expectedState = newState();

	QUrl url(Endpoints::authBaseUrl() + QLatin1Char('/') + provider);
	QUrlQuery query;
	// The form the service knows; both loopback addresses behind it are ours.
	query.addQueryItem(QStringLiteral("redirect_uri"), QStringLiteral("http://localhost:%1/callback").arg(port));
	query.addQueryItem(QStringLiteral("state"), expectedState);
	url.setQuery(query);

	kLog.info("opening browser to %s", qUtf8Printable(url.toString(QUrl::RemoveQuery)));
	if (!QDesktopServices::openUrl(url)) {
		kLog.warning("failed to open system browser");
		fail(QStringLiteral("Could not open your browser for login"));
		return false;
	}
	return true;
}

bool OAuthListener::listenOnLoopback(QString &error)
{
	for (int attempt = 0; attempt < kListenAttempts; ++attempt) {
		server = new QTcpServer(this);
		if (!server->listen(QHostAddress::LocalHost, fixedPort)) {
			error = server->errorString();
			closeServers();
			return false;
		}
		serverV6 = new QTcpServer(this);
		if (!serverV6->listen(QHostAddress::LocalHostIPv6, server->serverPort())) {
			error = serverV6->errorString();
			const QAbstractSocket::SocketError reason = serverV6->serverError();
			if (reason == QAbstractSocket::AddressInUseError) {
				// Another process holds the port on ::1: never listen beside it.
				closeServers();
				if (fixedPort != 0)
					return false;
				continue;
			}
			// Only a machine without an IPv6 loopback goes on with 127.0.0.1 alone:
			// there no process can listen on ::1, and "localhost" leads to 127.0.0.1.
			if (reason != QAbstractSocket::SocketAddressNotAvailableError &&
			    reason != QAbstractSocket::UnsupportedSocketOperationError) {
				closeServers();
				return false;
			}
			serverV6->deleteLater();
			serverV6 = nullptr;
		}
		for (QTcpServer *listening : {server, serverV6}) {
			if (listening)
				connect(listening, &QTcpServer::newConnection, this,
					[this, listening] { takeConnections(listening); });
		}
		return true;
	}
	return false;
}

void OAuthListener::closeServers()
{
	for (QTcpServer **listening : {&server, &serverV6}) {
		if (*listening) {
			(*listening)->close();
			(*listening)->deleteLater();
			*listening = nullptr;
		}
	}
}

void OAuthListener::abort()
{
	if (server && server->isListening()) {
		kLog.info("login aborted by user");
		emit loginFailed(QStringLiteral("Login cancelled"));
	}
	cleanup();
}

void OAuthListener::cleanup()
{
	if (timeoutTimer) {
		timeoutTimer->stop();
		timeoutTimer->deleteLater();
		timeoutTimer = nullptr;
	}
	if (server) {
		closeServers();
		// Connections still open end once their answer (if any) has gone out.
		for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
			socket->disconnectFromHost();
		connections.clear();
	}
	kLog.info("cleaned up");
}

void OAuthListener::fail(const QString &error)
{
	emit loginFailed(error);
	cleanup();
}

void OAuthListener::takeConnections(QTcpServer *from)
{
	while (from->hasPendingConnections()) {
		QTcpSocket *socket = from->nextPendingConnection();
		// Owned by the listener, so that an answer still going out outlives the server.
		socket->setParent(this);
		socket->setReadBufferSize(kMaxRequestBytes + 1);
		connections.removeAll(nullptr);
		if (connections.size() >= kMaxConnections) {
			QTcpSocket *oldest = connections.takeFirst();
			oldest->abort();
			oldest->deleteLater();
		}
		connections.append(socket);
		QTimer::singleShot(kIdleMs, socket, [socket] {
			socket->abort();
			socket->deleteLater();
		});
		// Queued, so that no outcome is reported from inside the socket's own signal: a slot that
		// lets events run (a key store waiting for its answer) cannot delete the socket under it.
		connect(
			socket, &QTcpSocket::readyRead, this,
			[this, guard = QPointer<QTcpSocket>(socket)] {
				if (guard)
					readConnection(guard);
			},
			Qt::QueuedConnection);
		connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
	}
}

void OAuthListener::readConnection(QTcpSocket *socket)
{
	// A connection that outlived its attempt is not read.
	if (!server)
		return;
	QByteArray buffer = socket->property(kBufferProperty).toByteArray();
	const qsizetype searched = buffer.size();
	buffer += socket->readAll();
	const qsizetype end = headEnd(buffer, searched);
	const qsizetype needed = end < 0 ? buffer.size() : end;
	if (needed > kMaxRequestBytes || end >= 0) {
		// One request per connection: what follows it is not read.
		disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
		socket->setProperty(kBufferProperty, QByteArray());
	}
	if (needed > kMaxRequestBytes) {
		kLog.warning("request over %lld bytes refused", static_cast<long long>(kMaxRequestBytes));
		sendResponse(socket, 431, QLatin1String(OAuthPages::kTooLarge));
		return;
	}
	if (end < 0) {
		socket->setProperty(kBufferProperty, buffer);
		return;
	}
	handleRequest(socket, buffer.left(end));
}

void OAuthListener::handleRequest(QTcpSocket *socket, const QByteArray &head)
{
	QByteArray line = head.left(head.indexOf('\n'));
	if (line.endsWith('\r'))
		line.chop(1);
	// Method, target and version, one space apart.
	const QList<QByteArray> parts = line.split(' ');
	if (parts.size() != 3 || !parts.at(1).startsWith('/') || !parts.at(2).startsWith("HTTP/")) {
		sendResponse(socket, 400, QLatin1String(OAuthPages::kBadRequest));
		return;
	}
	if (parts.at(0) != "GET") {
		sendResponse(socket, 405, QLatin1String(OAuthPages::kMethodNotAllowed));
		return;
	}
	const QUrl url(QStringLiteral("http://localhost") + QString::fromUtf8(parts.at(1)));
	if (url.path(QUrl::FullyDecoded) != QLatin1String(kCallbackPath)) {
		sendResponse(socket, 404, QLatin1String(OAuthPages::kNotFound));
		return;
	}
	handleCallback(socket, url);
}

void OAuthListener::handleCallback(QTcpSocket *socket, const QUrl &url)
{
	// Values fully decoded: a key or an error text may carry an encoded "/" or "+".
	const QUrlQuery query(url);
	if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != expectedState) {
		// Not this attempt's redirect: refused, and the real one is still awaited.
		kLog.warning("state mismatch (CSRF check failed)");
		sendResponse(socket, 400, QLatin1String(OAuthPages::kStateMismatch));
		return;
	}
	if (query.hasQueryItem(QStringLiteral("error"))) {
		const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
		kLog.warning("auth error: %s", LogText::printable(error).constData());
		sendResponse(socket, 200,
			     QLatin1String(OAuthPages::kErrorBefore) + error.toHtmlEscaped() +
				     QLatin1String(OAuthPages::kErrorAfter));
		fail(error);
		return;
	}
	QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
	if (token.isEmpty())
		token = query.queryItemValue(QStringLiteral("api_key"), QUrl::FullyDecoded);
	if (token.isEmpty())
		token = query.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded);
	if (token.isEmpty()) {
		kLog.warning("callback received but no token param");
		sendResponse(socket, 200, QLatin1String(OAuthPages::kNoToken));
		fail(QStringLiteral("No token received from auth server"));
		return;
	}
	if (!isPlausibleKey(token)) {
		kLog.warning("callback received a token that is no key (length=%d)", int(token.size()));
		sendResponse(socket, 200, QLatin1String(OAuthPages::kInvalidToken));
		fail(QStringLiteral("Invalid token received from auth server"));
		return;
	}

	kLog.info("login successful, token received (length=%d)", int(token.size()));
	sendResponse(socket, 200, QLatin1String(OAuthPages::kSuccess));
	bool isNumber = false;
	const int maxTargetLanguages =
		query.queryItemValue(QStringLiteral("max_target_languages")).toInt(&isNumber, 10);
	emit loginSucceeded(token, isNumber ? maxTargetLanguages : 0);
	cleanup();
}

void OAuthListener::sendResponse(QTcpSocket *socket, int status, const QString &body)
{
	const QByteArray content = body.toUtf8();
	QByteArray response = QStringLiteral("HTTP/1.1 %1 %2\r\nContent-Type: text/html; charset=utf-8\r\n"
					     "Content-Length: %3\r\nConnection: close\r\n")
				      .arg(status)
				      .arg(QLatin1String(reasonPhrase(status)))
				      .arg(content.size())
				      .toUtf8();
	if (status == 405)
		response += "Allow: GET\r\n";
	response += "\r\n" + content;
	socket->write(response);
	socket->flush();
	socket->disconnectFromHost();
}

void OAuthListener::onTimeout()
{
	kLog.warning("login timed out after %d seconds", timeoutMs / 1000);
	fail(QStringLiteral("Login timed out. Please try again."));
}
