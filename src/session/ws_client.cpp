// SPDX-License-Identifier: GPL-2.0-or-later
// Construction and the connection's state machine: opening, authentication
// outcome, drops with exponential back-off, and stopping.
#include "session/ws_client.h"

#include <algorithm>

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "common/endpoints.h"
#include "common/logger.h"
#include "session/audio_ring_buffer.h"
#include "session/client_log.h"

namespace {

constexpr int kSendIntervalMs = 10;
constexpr int kFirstReconnectDelayMs = 1000;
constexpr int kMaxBackoffShift = 20;
constexpr int kMaxReconnectAttempts = 5;

}

WSClient::WSClient(QObject *parent)
	: QObject(parent), serverUrl(Endpoints::defaultServerUrl()), captionMode(Parlanta::kCaptionModeTranslated),
	  uplinkRing(std::make_unique<AudioRingBuffer>())
{
	replaceSocket();

	sendTimer = new QTimer(this);
	sendTimer->setInterval(kSendIntervalMs);
	sendTimer->setTimerType(Qt::PreciseTimer);
	connect(sendTimer, &QTimer::timeout, this, &WSClient::onSendTimerTick);

	reconnectTimer = new QTimer(this);
	reconnectTimer->setSingleShot(true);
	connect(reconnectTimer, &QTimer::timeout, this, &WSClient::onReconnectTimerTick);
}

WSClient::~WSClient()
{
	// The socket may still report its end while it is destroyed with the
	// children; this object's slots are gone by then.
	socket->disconnect(this);
}

void WSClient::setState(WsState s)
{
	if (state.load(std::memory_order_relaxed) == s)
		return;
	state.store(s, std::memory_order_release);
	emit stateChanged(s);
}

void WSClient::connectToServer(const QString &apiKey, const QString &serverUrl, const QString &sourceLanguage,
			       const QJsonArray &targetLanguages, const QString &captionMode)
{
	this->apiKey = apiKey;
	this->serverUrl = serverUrl.isEmpty() ? Endpoints::defaultServerUrl() : serverUrl;
	this->sourceLanguage = sourceLanguage;
	this->targetLanguages = targetLanguages;
	this->captionMode = captionMode;
	stopRequested = false;
	resetReconnect();

	const QUrl url(this->serverUrl);
	if (!Endpoints::isAllowed(url)) {
		// A plain ws:// connection would carry the key in clear.
		kClientLog.error("refusing to connect to %s: only wss://, or ws:// to a loopback host, is accepted",
				 qUtf8Printable(url.toDisplayString()));
		stopRequested = true;
		sendTimer->stop();
		socket->abort();
		setState(WsState::Disconnected);
		emit errorOccurred(QStringLiteral("Refused to connect to %1: the server address must use wss://.")
					   .arg(url.toDisplayString()));
		return;
	}

	setState(WsState::Connecting);
	kClientLog.info("connecting to %s", qUtf8Printable(url.toDisplayString()));
	openSocket();
}

void WSClient::openSocket()
{
	// A fresh socket per attempt: an aborted QWebSocket that is opened again
	// can report the new connection closed at once.
	replaceSocket();
	socket->open(buildOpenRequest());
}

void WSClient::replaceSocket()
{
	if (socket) {
		// Cut the old socket off first, so that its end is never taken for a drop of the new one.
		socket->disconnect(this);
		socket->abort();
		socket->deleteLater();
	}
	socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
	connect(socket, &QWebSocket::connected, this, &WSClient::onConnected);
	connect(socket, &QWebSocket::disconnected, this, &WSClient::onDisconnected);
	connect(socket, &QWebSocket::textMessageReceived, this, &WSClient::onTextMessageReceived);
	connect(socket, &QWebSocket::binaryMessageReceived, this, &WSClient::onBinaryMessageReceived);
	connect(socket, &QWebSocket::errorOccurred, this, &WSClient::onSocketError);
	connect(socket, &QWebSocket::sslErrors, this, &WSClient::onSslErrors);
}

void WSClient::onConnected()
{
	kModuleLog.info("WebSocket connected — sending auth");
	setState(WsState::Authenticating);
	sendAuth();
}

void WSClient::onDisconnected()
{
	sendTimer->stop();
	if (currentState() == WsState::Disconnecting || stopRequested) {
		setState(WsState::Disconnected);
		return;
	}
	kModuleLog.warning("WebSocket disconnected unexpectedly — scheduling reconnect");
	scheduleReconnect();
}

void WSClient::scheduleReconnect()
{
	setState(WsState::Reconnecting);
	const int delayMs = kFirstReconnectDelayMs << std::min(reconnectAttempts, kMaxBackoffShift);
	reconnectAttempts += 1;
	kClientLog.info("reconnecting in %d ms (attempt %d)", delayMs, reconnectAttempts);
	reconnectTimer->start(delayMs);
}

void WSClient::onReconnectTimerTick()
{
	if (stopRequested)
		return;
	if (reconnectAttempts >= kMaxReconnectAttempts) {
		kClientLog.error("max reconnect attempts reached — giving up");
		setState(WsState::Disconnected);
		emit errorOccurred(
			QStringLiteral("Max reconnect attempts reached. Check your API key and internet connection."));
		return;
	}
	kClientLog.info("reconnect attempt %d/%d", reconnectAttempts + 1, kMaxReconnectAttempts);
	setState(WsState::Connecting);
	openSocket();
}

void WSClient::resetReconnect()
{
	reconnectAttempts = 0;
	reconnectTimer->stop();
}

void WSClient::disconnectFromServer()
{
	stopRequested = true;
	reconnectTimer->stop();
	sendTimer->stop();
	const WsState current = currentState();
	if (current == WsState::Connected || current == WsState::Authenticating) {
		sendStop();
		// abort() discards unwritten data; hand the "stop" to the system first.
		socket->flush();
	}
	socket->abort();
	setState(WsState::Disconnected);
}

void WSClient::onSocketError(QAbstractSocket::SocketError socketError)
{
	const QString text = socket->errorString();
	kModuleLog.warning("WebSocket error %d: %s", static_cast<int>(socketError), qUtf8Printable(text));
	emit errorOccurred(text);
}

void WSClient::onSslErrors(const QList<QSslError> &errors)
{
	// Verification stays on: the handshake fails and the error and
	// disconnection that follow take the usual path.
	for (const QSslError &error : errors)
		kClientLog.warning("TLS certificate rejected: %s", qUtf8Printable(error.errorString()));
}
