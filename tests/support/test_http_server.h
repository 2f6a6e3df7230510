// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

#include <memory>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 standing in for the service's sign-in
// endpoint: it records each request whole and answers every one with the
// status and body set last. With TLS it offers the tests' self-signed
// certificate, which a client that verifies its peer refuses.
class TestHttpServer : public QObject {
	Q_OBJECT

public:
	struct Request {
		QByteArray method;
		QByteArray path;
		QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
		QByteArray body;
		QByteArray header(const QByteArray &name) const;
	};

	bool listen(bool tls = false);
	QByteArray baseUrl() const;
	void setReply(int status, const QByteArray &body);
	QList<Request> requests() const { return received; }

signals:
	void requestReceived();

private:
	void onReadyRead(QTcpSocket *socket);

	std::unique_ptr<QTcpServer> server;
	bool secure = false;
	QList<Request> received;
	int replyStatus = 200;
	QByteArray replyBody;
};
