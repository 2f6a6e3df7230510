// SPDX-License-Identifier: GPL-2.0-or-later
#include "loopback_hub.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>

const QString LoopbackHub::kCommit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");

namespace {

QByteArray gitBlobHash(const QByteArray &content)
{
	return QCryptographicHash::hash("blob " + QByteArray::number(content.size()) + '\0' + content,
					QCryptographicHash::Sha1)
		.toHex();
}

QByteArray status(int code)
{
	switch (code) {
	case 200:
		return "200 OK";
	case 206:
		return "206 Partial Content";
	case 302:
		return "302 Found";
	default:
		return "404 Not Found";
	}
}

}

LoopbackHub::LoopbackHub(QObject *parent) : QObject(parent), server(new QTcpServer(this))
{
	connect(server, &QTcpServer::newConnection, this, &LoopbackHub::onConnection);
}

bool LoopbackHub::listen()
{
	return server->listen(QHostAddress::LocalHost, 0);
}

QString LoopbackHub::endpoint() const
{
	return QStringLiteral("http://127.0.0.1:%1").arg(server->serverPort());
}

void LoopbackHub::addFile(const QString &repo, const QString &path, const File &file)
{
	files.insert(repo + QLatin1Char('/') + path, file);
}

void LoopbackHub::onConnection()
{
	while (QTcpSocket *socket = server->nextPendingConnection()) {
		connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
		connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
			buffers.remove(socket);
			socket->deleteLater();
		});
	}
}

void LoopbackHub::onReadable(QTcpSocket *socket)
{
	buffers[socket] += socket->readAll();
	qsizetype end;
	// An answer that cuts the connection off forgets its buffer at once.
	while (buffers.contains(socket) && (end = buffers[socket].indexOf("\r\n\r\n")) >= 0) {
		QByteArray &buffer = buffers[socket];
		const QList<QByteArray> lines = buffer.left(end).split('\n');
		buffer.remove(0, end + 4);
		const QList<QByteArray> request = lines.first().trimmed().split(' ');
		QByteArray range;
		for (const QByteArray &line : lines.mid(1))
			if (line.toLower().startsWith("range:"))
				range = line.mid(6).trimmed();
		if (request.size() < 2)
			return;
		seen.append(QString::fromLatin1(request.at(0) + ' ' + request.at(1) +
						(range.isEmpty() ? "" : ' ' + range)));
		answer(socket, request.at(0), QString::fromLatin1(request.at(1)), range);
	}
}

void LoopbackHub::answer(QTcpSocket *socket, const QByteArray &method, const QString &target, const QByteArray &range)
{
	static const QRegularExpression resolve(QStringLiteral("^/([^/]+/[^/]+)/resolve/[^/]+/(.+)$"));
	static const QRegularExpression cdn(QStringLiteral("^/cdn/(.+)$"));
	QString key;
	bool direct = false;
	const QRegularExpressionMatch resolved = resolve.match(target);
	const QRegularExpressionMatch content = cdn.match(target);
	if (resolved.hasMatch()) {
		key = resolved.captured(1) + QLatin1Char('/') + resolved.captured(2);
		direct = true;
	} else if (content.hasMatch()) {
		key = content.captured(1);
	}
	if (!files.contains(key)) {
		socket->write("HTTP/1.1 " + status(404) +
			      "\r\nContent-Length: 0\r\nX-Error-Code: EntryNotFound\r\n\r\n");
		return;
	}
	File &file = files[key];
	const QByteArray sha256 = file.announcedSha256.isEmpty()
					  ? QCryptographicHash::hash(file.content, QCryptographicHash::Sha256).toHex()
					  : file.announcedSha256;
	if (direct && file.large) {
		// The hub's way for a large file: its facts here, its content elsewhere.
		socket->write("HTTP/1.1 " + status(302) + "\r\nX-Repo-Commit: " + kCommit.toLatin1() +
			      "\r\nX-Linked-Etag: \"" + sha256 + "\"\r\nX-Linked-Size: " +
			      QByteArray::number(file.content.size()) + "\r\nETag: \"redirect\"\r\nLocation: /cdn/" +
			      key.toUtf8() + "\r\nContent-Length: 0\r\n\r\n");
		return;
	}
	sendContent(socket, method, file, range);
}

void LoopbackHub::sendContent(QTcpSocket *socket, const QByteArray &method, File &file, const QByteArray &range)
{
	qint64 from = 0;
	if (!range.isEmpty() && !file.ignoreRange)
		from = range.mid(range.indexOf('=') + 1).split('-').first().toLongLong();
	const QByteArray body = file.content.mid(from);
	QByteArray head = "HTTP/1.1 " + status(from > 0 ? 206 : 200) +
			  "\r\nContent-Length: " + QByteArray::number(body.size()) +
			  "\r\nAccept-Ranges: bytes\r\nX-Repo-Commit: " + kCommit.toLatin1() + "\r\nETag: \"" +
			  (file.large ? QByteArray("cdn") : gitBlobHash(file.content)) + "\"\r\n";
	if (from > 0)
		head += "Content-Range: bytes " + QByteArray::number(from) + '-' +
			QByteArray::number(file.content.size() - 1) + '/' + QByteArray::number(file.content.size()) +
			"\r\n";
	socket->write(head + "\r\n");
	if (method == "HEAD")
		return;
	if (file.cuts > 0 && file.cutAfter >= 0) {
		--file.cuts;
		socket->write(body.left(file.cutAfter));
		socket->flush();
		socket->disconnectFromHost();
		return;
	}
	socket->write(body);
}
