// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_ws_server.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QWebSocket>

namespace {

// Runs a WebSocket server that records what clients send and lets a test answer the newest one.
// The constructor chooses plain or TLS mode, listen() opens the port, and onNewConnection() makes
// each accepted socket the current one and ties its signals to the records. Sending and closing
// act on the current socket alone and do nothing without one. The records run on across
// connections until clearReceived().
QSslConfiguration selfSignedConfiguration()
{
	const QString dir = QStringLiteral(PARLANTA_SOURCE_DIR "/tests/support/tls/");
	QFile certFile(dir + QStringLiteral("selfsigned.crt"));
	QFile keyFile(dir + QStringLiteral("selfsigned.key"));
	if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
		qFatal("TestWsServer: test certificate missing in %s", qPrintable(dir));
	QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
	configuration.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
	configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
	configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
	return configuration;
}

}

TestWsServer::TestWsServer(Mode mode, QObject *parent)
	: QObject(parent), server(QStringLiteral("test"),
				  mode == Mode::Plain ? QWebSocketServer::NonSecureMode : QWebSocketServer::SecureMode)
{
	// Set before listen(), because the TLS handshake of each connection needs the certificate.
	if (mode == Mode::SelfSignedTls)
		server.setSslConfiguration(selfSignedConfiguration());
	connect(&server, &QWebSocketServer::newConnection, this, &TestWsServer::onNewConnection);
}

TestWsServer::~TestWsServer()
{
	// Done while the members still exist, as dropping the client can run the disconnected handler,
	// which uses them.
	shutDown();
}

bool TestWsServer::listen()
{
	// Port 0 lets the system pick a free port; port() and url() report it.
	return server.listen(QHostAddress::LocalHost, 0);
}

quint16 TestWsServer::port() const
{
	return server.serverPort();
}

QUrl TestWsServer::url() const
{
	QUrl url;
	url.setScheme(server.secureMode() == QWebSocketServer::SecureMode ? QStringLiteral("wss")
									  : QStringLiteral("ws"));
	url.setHost(QStringLiteral("127.0.0.1"));
	url.setPort(server.serverPort());
	url.setPath(QStringLiteral("/ws/audio-pipeline"));
	return url;
}

void TestWsServer::onNewConnection()
{
	while (QWebSocket *socket = server.nextPendingConnection()) {
		socket->setParent(this);
		// Cuts the older socket's signals to this object, so that its late messages are not
		// recorded and its end is not reported. It is not closed here.
		if (current)
			current->disconnect(this);
		current = socket;
		++connections;
		lastOpenRequest = socket->request();
		connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
			receivedTexts.append(text);
			emit textReceived(text);
		});
		connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &frame) {
			receivedFrames.append(frame);
			// A running total, so that pcmBytes() need not join the frames.
			receivedPcmBytes += frame.size();
			emit binaryReceived(frame);
		});
		connect(socket, &QWebSocket::disconnected, this, [this, socket] {
			if (current == socket)
				current = nullptr;
			// Deferred, because this runs inside a signal of the socket, which may still be in the
			// middle of close() or abort().
			socket->deleteLater();
			emit clientDisconnected();
		});
		emit clientConnected();
	}
}

QByteArray TestWsServer::pcm() const
{
	QByteArray all;
	for (const QByteArray &frame : receivedFrames)
		all.append(frame);
	return all;
}

void TestWsServer::clearReceived()
{
	receivedTexts.clear();
	receivedFrames.clear();
	receivedPcmBytes = 0;
}

void TestWsServer::sendText(const QString &text)
{
	if (current)
		current->sendTextMessage(text);
}

void TestWsServer::sendBinary(const QByteArray &frame)
{
	if (current)
		current->sendBinaryMessage(frame);
}

void TestWsServer::closeClient()
{
	// Starts the closing handshake, whereas abortClient() drops the connection without one.
	if (current)
		current->close();
}

void TestWsServer::abortClient()
{
	if (current)
		current->abort();
}

void TestWsServer::shutDown()
{
	// Listening ends first, so that a client that reconnects as soon as it is dropped finds no
	// server.
	server.close();
	abortClient();
}
