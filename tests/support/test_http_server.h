// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 standing in for the service's sign-in
// endpoint: it records each request whole and answers every one with the
// status and body set last.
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

	bool listen();
	QByteArray baseUrl() const;
	void setReply(int status, const QByteArray &body);
	QList<Request> requests() const { return received; }

signals:
	void requestReceived();

private:
	void onReadyRead(QTcpSocket *socket);

	QTcpServer server;
	QList<Request> received;
	int replyStatus = 200;
	QByteArray replyBody;
};
