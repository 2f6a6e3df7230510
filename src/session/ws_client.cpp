// SPDX-License-Identifier: GPL-2.0-or-later
// Construction and the connection's state machine: opening, authentication
// outcome, drops with exponential back-off, and stopping.
#include "session/ws_client.h"

#include <algorithm>

#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "common/endpoints.h"
#include "common/log_text.h"
#include "common/logger.h"
#include "session/audio_ring_buffer.h"
#include "session/client_log.h"
#include "session/uplink_wake.h"

namespace {

constexpr int kFirstReconnectDelayMs = 1000;
constexpr int kMaxBackoffShift = 20;
constexpr int kMaxReconnectAttempts = 5;
// The service answers an opening and an "auth" within moments. A server that
// accepts the connection and then stays silent must not hold the client in a
// waiting state with no word to the user: after this long the attempt counts
// as a drop and takes the back-off like any other.
constexpr int kOpenTimeoutMs = 10000;
constexpr int kAuthTimeoutMs = 10000;
// After "stop" the closing handshake gets this long; a peer that never answers
// the close is then cut, so a stop always ends promptly.
constexpr int kCloseBoundMs = 1000;
// The largest binary message the client takes in. Speech frames hold well
// under a second of 24 kHz PCM (48 KB a second), so 4 MiB leaves room for many
// seconds in one message while a misbehaving server stays far from the host's
// memory.
constexpr qint64 kMaxBinaryMessageBytes = 4 * 1024 * 1024;
// The service's JSON messages are small; the longest member is a caption or a
// transcript, of which only a few hundred characters are ever shown. A text
// message longer than this is a fault of the server.
constexpr qint64 kMaxTextMessageLength = 1024 * 1024;
// The client counts every message frame by frame against the bounds above.
// The socket's own limits stand above them: a frame announced larger is
// refused at its header, before its payload is read. Qt then starts a closing
// handshake, which the client cuts short: Qt 6.11 goes on reading what the
// server sends meanwhile (a 50 MB frame grew the process by 1.6 GB).
constexpr qint64 kSocketLimitBytes = 2 * kMaxBinaryMessageBytes;
// The service sends each message in one frame or a few; frames without end
// (empty continuations among them) cost the client thread without adding to
// the message's size.
constexpr qint64 kMaxFramesPerMessage = 1024;

}

WSClient::WSClient(QObject *parent)
	: QObject(parent), serverUrl(Endpoints::defaultServerUrl()), captionMode(Parlanta::kCaptionModeTranslated),
	  uplinkRing(std::make_unique<AudioRingBuffer>())
{
	replaceSocket();

	uplinkWake = new UplinkWake(this);
	connect(uplinkWake, &UplinkWake::woken, this, &WSClient::onUplinkWake);

	reconnectTimer = new QTimer(this);
	reconnectTimer->setSingleShot(true);
	connect(reconnectTimer, &QTimer::timeout, this, &WSClient::onReconnectTimerTick);

	answerTimer = new QTimer(this);
	answerTimer->setSingleShot(true);
	connect(answerTimer, &QTimer::timeout, this, &WSClient::onAnswerTimeout);

	linkWatch = new QTimer(this);
	connect(linkWatch, &QTimer::timeout, this, &WSClient::checkLink);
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
	this->captionMode = captionMode;
	setTargetLanguages(targetLanguages);
	stopRequested = false;
	resetReconnect();

	const QUrl url(this->serverUrl);
	if (!Endpoints::isAllowed(url)) {
		// A plain ws:// connection would carry the key in clear.
		kClientLog.error("refusing to connect to %s: only wss://, or ws:// to a loopback host, is accepted",
				 qUtf8Printable(url.toDisplayString()));
		stopRequested = true;
		uplinkWake->setEnabled(false);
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
	linkWatch->stop();
	answerTimer->start(kOpenTimeoutMs);
	socket->open(buildOpenRequest());
}

void WSClient::replaceSocket(SocketEnd end)
{
	if (QWebSocket *old = socket) {
		// Cut the old socket off first, so that its end is never taken for a drop of the new one.
		old->disconnect(this);
		if (end == SocketEnd::Close) {
			old->close(QWebSocketProtocol::CloseCodeNormal, QString());
			connect(old, &QWebSocket::disconnected, old, &QObject::deleteLater);
			QTimer::singleShot(kCloseBoundMs, old, [old] {
				old->abort();
				old->deleteLater();
			});
		} else {
			old->abort();
			old->deleteLater();
		}
	}
	socket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
	socket->setMaxAllowedIncomingFrameSize(kSocketLimitBytes);
	socket->setMaxAllowedIncomingMessageSize(kSocketLimitBytes);
	incomingMessageSize = 0;
	incomingMessageFrames = 0;
	connect(socket, &QWebSocket::bytesWritten, this, &WSClient::onSocketBytesWritten);
	connect(socket, &QWebSocket::pong, this, &WSClient::onPongReceived);
	connect(socket, &QWebSocket::connected, this, &WSClient::onConnected);
	connect(socket, &QWebSocket::disconnected, this, &WSClient::onDisconnected);
	connect(socket, &QWebSocket::aboutToClose, this, &WSClient::onSocketClosing);
	connect(socket, &QWebSocket::textFrameReceived, this, &WSClient::onTextFrameReceived);
	connect(socket, &QWebSocket::binaryFrameReceived, this, &WSClient::onBinaryFrameReceived);
	connect(socket, &QWebSocket::textMessageReceived, this, &WSClient::onTextMessageReceived);
	connect(socket, &QWebSocket::binaryMessageReceived, this, &WSClient::onBinaryMessageReceived);
	connect(socket, &QWebSocket::errorOccurred, this, &WSClient::onSocketError);
	connect(socket, &QWebSocket::sslErrors, this, &WSClient::onSslErrors);
}

void WSClient::onConnected()
{
	kModuleLog.info("WebSocket connected — sending auth");
	answerTimer->start(kAuthTimeoutMs);
	startLinkWatch();
	setState(WsState::Authenticating);
	sendAuth();
}

void WSClient::onDisconnected()
{
	uplinkWake->setEnabled(false);
	answerTimer->stop();
	linkWatch->stop();
	if (currentState() == WsState::Disconnecting || stopRequested) {
		setState(WsState::Disconnected);
		return;
	}
	kModuleLog.warning("WebSocket disconnected unexpectedly — scheduling reconnect");
	scheduleReconnect();
}

void WSClient::onSocketClosing()
{
	if (socket->closeCode() != QWebSocketProtocol::CloseCodeTooMuchData)
		return;
	kClientLog.warning("a message from the service was over the limit of %lld bytes — connection dropped",
			   static_cast<long long>(kSocketLimitBytes));
	dropConnection();
}

void WSClient::onTextFrameReceived(const QString &frame, bool isLastFrame)
{
	countIncomingFrame(frame.size(), isLastFrame, kMaxTextMessageLength, "text message", "characters");
}

void WSClient::onBinaryFrameReceived(const QByteArray &frame, bool isLastFrame)
{
	countIncomingFrame(frame.size(), isLastFrame, kMaxBinaryMessageBytes, "binary message", "bytes");
}

// A frame arrives before the message it ends; a message over its bound ends
// the connection at the frame that crosses it, before the socket gathers more.
void WSClient::countIncomingFrame(qint64 size, bool isLastFrame, qint64 bound, const char *kind, const char *unit)
{
	incomingMessageSize += size;
	incomingMessageFrames += 1;
	if (incomingMessageSize > bound) {
		kClientLog.warning("%s over the limit of %lld %s — dropping the connection", kind,
				   static_cast<long long>(bound), unit);
		dropConnection();
		return;
	}
	if (incomingMessageFrames > kMaxFramesPerMessage) {
		kClientLog.warning("%s in more than %lld frames — dropping the connection", kind,
				   static_cast<long long>(kMaxFramesPerMessage));
		dropConnection();
		return;
	}
	if (isLastFrame) {
		incomingMessageSize = 0;
		incomingMessageFrames = 0;
	}
}

void WSClient::scheduleReconnect()
{
	const int delayMs = kFirstReconnectDelayMs << std::min(reconnectAttempts, kMaxBackoffShift);
	reconnectAttempts += 1;
	emit reconnecting(reconnectAttempts);
	setState(WsState::Reconnecting);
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

void WSClient::onAnswerTimeout()
{
	if (currentState() == WsState::Connecting) {
		kClientLog.warning("no answer to the opening within %d ms — dropping the attempt", kOpenTimeoutMs);
		emit errorOccurred(QStringLiteral("The server did not open the connection in time."));
	} else {
		kClientLog.warning("no answer to \"auth\" within %d ms — dropping the connection", kAuthTimeoutMs);
		emit errorOccurred(QStringLiteral("The server did not answer the sign-in in time."));
	}
	dropConnection();
}

// Ends the connection from this side and takes the path of an unexpected drop.
void WSClient::dropConnection()
{
	replaceSocket();
	onDisconnected();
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
	uplinkWake->setEnabled(false);
	answerTimer->stop();
	linkWatch->stop();
	const WsState current = currentState();
	if (current == WsState::Connected || current == WsState::Authenticating) {
		sendStop();
		// Cutting the connection could lose the "stop" (unsent TLS records, or
		// a reset for unread incoming data); the closing handshake delivers it.
		replaceSocket(SocketEnd::Close);
	} else {
		replaceSocket();
	}
	setState(WsState::Disconnected);
}

void WSClient::onSocketError(QAbstractSocket::SocketError socketError)
{
	const QString text = socket->errorString();
	kModuleLog.warning("WebSocket error %d: %s", static_cast<int>(socketError),
			   LogText::printable(text).constData());
	emit errorOccurred(text);
}

void WSClient::onSslErrors(const QList<QSslError> &errors)
{
	// Verification stays on: the handshake fails and the error and
	// disconnection that follow take the usual path.
	for (const QSslError &error : errors)
		kClientLog.warning("TLS certificate rejected: %s", LogText::printable(error.errorString()).constData());
}
