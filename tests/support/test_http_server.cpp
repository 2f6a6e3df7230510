// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>

namespace {

// Answers one request per connection with a preset reply. listen() makes a plain or TLS server and
// ties each accepted socket to onReadyRead(), which gathers bytes until a request is whole,
// records it, replies and disconnects. The bytes so far are kept in a property of the socket
// itself, so connections do not mix and the buffer goes away with its socket. baseUrl() needs
// listen() to have run, since it asks the server for its port.
constexpr const char *kBufferProperty = "buffer";

}

QByteArray TestHttpServer::Request::header(const QByteArray &name) const
{
	// The comparison is exact, so the name has to be given in lower case, as onReadyRead() stores
	// it. The first of repeated headers wins, and a missing one gives an empty value.
	for (const auto &[key, value] : headers) {
		if (key == name)
			return value;
	}
	return {};
}

bool TestHttpServer::listen(bool tls)
{
	secure = tls;
	if (tls) {
		auto *sslServer = new QSslServer;
		QFile certFile(QStringLiteral(PARLANTA_SOURCE_DIR "/tests/support/tls/selfsigned.crt"));
		QFile keyFile(QStringLiteral(PARLANTA_SOURCE_DIR "/tests/support/tls/selfsigned.key"));
		if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
			return false;
		QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
		configuration.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
		configuration.setPrivateKey(QSslKey(&keyFile, QSsl::Rsa, QSsl::Pem));
		// Concerns only the client's certificate, which is not asked for; the client still decides
		// whether it accepts this one.
		configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
		sslServer->setSslConfiguration(configuration);
		server.reset(sslServer);
	} else {
		server = std::make_unique<QTcpServer>();
	}
	connect(server.get(), &QTcpServer::pendingConnectionAvailable, this, [this] {
		// One signal may find several connections waiting, so the queue is emptied.
		while (QTcpSocket *socket = server->nextPendingConnection()) {
			connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
			connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
		}
	});
	// Port 0 lets the system pick a free port, which baseUrl() then reports.
	return server->listen(QHostAddress::LocalHost, 0);
}

QByteArray TestHttpServer::baseUrl() const
{
	return (secure ? "https" : "http") + QByteArrayLiteral("://127.0.0.1:") +
	       QByteArray::number(server->serverPort());
}

void TestHttpServer::setReply(int status, const QByteArray &body)
{
	replyStatus = status;
	replyBody = body;
}

void TestHttpServer::onReadyRead(QTcpSocket *socket)
{
	QByteArray buffer = socket->property(kBufferProperty).toByteArray() + socket->readAll();
	socket->setProperty(kBufferProperty, buffer);
	// A request can arrive in pieces; until the blank line after the headers is there, the bytes
	// just stay in the property.
	const qsizetype end = buffer.indexOf("\r\n\r\n");
	if (end < 0)
		return;

	Request request;
	// Splitting at the line feed leaves a carriage return on each line, which trimmed() takes off.
	const QList<QByteArray> lines = buffer.left(end).split('\n');
	const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
	request.method = requestLine.value(0);
	request.path = requestLine.value(1);
	for (qsizetype i = 1; i < lines.size(); ++i) {
		const qsizetype colon = lines.at(i).indexOf(':');
		if (colon > 0)
			request.headers.append(
				{lines.at(i).left(colon).trimmed().toLower(), lines.at(i).mid(colon + 1).trimmed()});
	}
	// A missing header converts to 0, so such a request is whole at the blank line. The 4 below is
	// the size of that separator: with end = 100 and length = 20, 124 bytes are needed.
	const qsizetype length = request.header("content-length").toLongLong();
	if (buffer.size() < end + 4 + length)
		return;
	request.body = buffer.mid(end + 4, length);
	received.append(request);

	socket->write("HTTP/1.1 " + QByteArray::number(replyStatus) + " Reply\r\nContent-Type: application/json\r\n" +
		      "Content-Length: " + QByteArray::number(replyBody.size()) + "\r\nConnection: close\r\n\r\n" +
		      replyBody);
	// Qt sends what is still waiting to be written before it closes the connection.
	socket->disconnectFromHost();
	emit requestReceived();
}
