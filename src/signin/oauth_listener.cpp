// SPDX-License-Identifier: GPL-2.0-or-later
#include "signin/oauth_listener.h"

#include <QDesktopServices>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include "common/endpoints.h"
#include "common/logger.h"
#include "signin/oauth_pages.h"

namespace {

constexpr Logger kLog{"OAuthListener: "};
constexpr const char *kBufferProperty = "_httpBuf";
constexpr const char *kCallbackPath = "/callback";
constexpr int kStateWords = 4; // 4 × 32 bits from the system's cryptographic source

const QByteArray kBlankLine = QByteArrayLiteral("\r\n\r\n");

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
	case 431:
		return "Request Header Fields Too Large";
	default:
		return "Error";
	}
}

}

OAuthListener::OAuthListener(QObject *parent) : QObject(parent) {}

OAuthListener::~OAuthListener()
{
	cleanup();
}

bool OAuthListener::startLogin(const QString &provider)
{
	cleanup();
	requestHandled = false;

	server = new QTcpServer(this);
	if (!server->listen(QHostAddress::LocalHost, 0)) {
		kLog.warning("failed to start server: %s", qUtf8Printable(server->errorString()));
		fail(QStringLiteral("Failed to start local auth server"));
		return false;
	}
	const quint16 port = server->serverPort();
	kLog.info("listening on port %u for %s login", unsigned(port), qUtf8Printable(provider));
	connect(server, &QTcpServer::newConnection, this, &OAuthListener::onNewConnection);

	timeoutTimer = new QTimer(this);
	timeoutTimer->setSingleShot(true);
	connect(timeoutTimer, &QTimer::timeout, this, &OAuthListener::onTimeout);
	timeoutTimer->start(timeoutMs);

	expectedState = newState();

	QUrl url(Endpoints::authBaseUrl() + QLatin1Char('/') + provider);
	QUrlQuery query;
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
		server->close();
		server->deleteLater();
		server = nullptr;
		// Connections still open end once their answer (if any) has gone out.
		for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
			socket->disconnectFromHost();
	}
	kLog.info("cleaned up");
}

void OAuthListener::fail(const QString &error)
{
	emit loginFailed(error);
	cleanup();
}

void OAuthListener::onNewConnection()
{
	while (server && server->hasPendingConnections()) {
		QTcpSocket *socket = server->nextPendingConnection();
		// Owned by the listener, so that an answer still going out outlives the server.
		socket->setParent(this);
		socket->setReadBufferSize(kMaxRequestBytes + 1);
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
	// A connection that outlived its attempt, or one after the attempt's request, is not read.
	if (requestHandled || !server)
		return;
	QByteArray buffer = socket->property(kBufferProperty).toByteArray();
	buffer += socket->readAll();
	const qsizetype end = buffer.indexOf(kBlankLine);
	const qsizetype needed = end < 0 ? buffer.size() : end + kBlankLine.size();
	if (needed > kMaxRequestBytes) {
		kLog.warning("request over %lld bytes refused", static_cast<long long>(kMaxRequestBytes));
		disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
		socket->setProperty(kBufferProperty, QByteArray());
		sendResponse(socket, 431, QLatin1String(OAuthPages::kTooLarge));
		return;
	}
	if (end < 0) {
		socket->setProperty(kBufferProperty, buffer);
		return;
	}
	requestHandled = true;
	socket->setProperty(kBufferProperty, QByteArray());
	handleRequest(socket, buffer);
}

void OAuthListener::handleRequest(QTcpSocket *socket, const QByteArray &request)
{
	const QString text = QString::fromUtf8(request);
	const qsizetype first = text.indexOf(QLatin1Char(' '));
	const qsizetype second = first < 0 ? -1 : text.indexOf(QLatin1Char(' '), first + 1);
	if (text.isEmpty() || second < 0) {
		sendResponse(socket, 400, QLatin1String(OAuthPages::kBadRequest));
		return;
	}
	const QUrl url(QStringLiteral("http://localhost") + text.mid(first + 1, second - first - 1));
	if (url.path(QUrl::FullyDecoded) != QLatin1String(kCallbackPath)) {
		sendResponse(socket, 404, QLatin1String(OAuthPages::kNotFound));
		return;
	}

	// Values fully decoded: a key or an error text may carry an encoded "/" or "+".
	const QUrlQuery query(url);
	if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != expectedState) {
		kLog.warning("state mismatch (CSRF check failed)");
		sendResponse(socket, 400, QLatin1String(OAuthPages::kStateMismatch));
		fail(QStringLiteral("Security validation failed. Please try again."));
		return;
	}
	if (query.hasQueryItem(QStringLiteral("error"))) {
		const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
		kLog.warning("auth error: %s", qUtf8Printable(error));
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
					     "Content-Length: %3\r\nConnection: close\r\n\r\n")
				      .arg(status)
				      .arg(QLatin1String(reasonPhrase(status)))
				      .arg(content.size())
				      .toUtf8();
	response += content;
	socket->write(response);
	socket->flush();
	socket->disconnectFromHost();
}

void OAuthListener::onTimeout()
{
	kLog.warning("login timed out after %d seconds", timeoutMs / 1000);
	fail(QStringLiteral("Login timed out. Please try again."));
}
