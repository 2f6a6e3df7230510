// SPDX-License-Identifier: GPL-2.0-or-later
#include "loopback_server.h"

#include <QHostAddress>
#include <QWebSocket>

// Serves WebSocket clients on the event loop of the thread the object lives in, while an atomic
// byte count and a mutex-guarded observer link it to the measuring thread.
LoopbackServer::LoopbackServer() = default;

QUrl LoopbackServer::start()
{
	server = new QWebSocketServer(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, this);
	connect(server, &QWebSocketServer::newConnection, this, &LoopbackServer::onNewConnection);
	// Port 0 lets the system pick a free port, so the URL can only be built after listening
	// succeeds.
	if (!server->listen(QHostAddress::LocalHost, 0))
		return QUrl();
	return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/audio-pipeline").arg(server->serverPort()));
}

void LoopbackServer::setFrameObserver(FrameObserver observer)
{
	// Waits out a running observer call, so once a null observer is set, the old one's captured
	// locals may go.
	std::lock_guard<std::mutex> lock(observerMutex);
	frameObserver = std::move(observer);
}

void LoopbackServer::onNewConnection()
{
	while (QWebSocket *socket = server->nextPendingConnection()) {
		socket->setParent(this);
		connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
			if (text.contains(QLatin1String("\"type\":\"auth\"")))
				socket->sendTextMessage(QStringLiteral("{\"type\":\"auth_ok\"}"));
		});
		connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &frame) {
			// Taken before the lock, so that waiting for it does not lengthen the measured delay.
			const Clock::time_point arrival = Clock::now();
			// fetch_add returns the count before the addition: 640 plus a 320-byte frame gives
			// 960.
			const int64_t total =
				received.fetch_add(frame.size(), std::memory_order_acq_rel) + frame.size();
			std::lock_guard<std::mutex> lock(observerMutex);
			if (frameObserver)
				frameObserver(total, arrival);
		});
		connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
	}
}
