// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/raw_ws_server.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>

namespace {

// Speaks just enough WebSocket by hand to misbehave on purpose. One client at a time is the peer:
// its opening request is gathered and answered, or ignored, and all later bytes are kept raw until
// frames() decodes them. Outgoing data is either written at once or produced by writeMore(), which
// each bytesWritten signal calls again, so that long streams and endless repeats never queue much
// more than the limit here.
constexpr const char *kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr qint64 kStreamPieceBytes = 64 * 1024;
constexpr qint64 kStreamQueuedBytes = 256 * 1024;

// The length takes the shortest form, high byte first, and no mask bit is set: 125 fits in one
// byte, 300 becomes 126, 0x01, 0x2c, and 65536 becomes 127 and eight bytes.
QByteArray frameHeader(int opcode, qint64 length, bool final = true)
{
	QByteArray header;
	header.append(char((final ? 0x80 : 0) | opcode));
	if (length < 126) {
		header.append(char(length));
	} else if (length <= 0xffff) {
		header.append(char(126));
		header.append(char(length >> 8));
		header.append(char(length & 0xff));
	} else {
		header.append(char(127));
		for (int shift = 56; shift >= 0; shift -= 8)
			header.append(char((length >> shift) & 0xff));
	}
	return header;
}

}

RawWsServer::RawWsServer(Opening opening, QObject *parent) : QObject(parent), opening(opening)
{
	connect(&server, &QTcpServer::newConnection, this, &RawWsServer::onNewConnection);
}

bool RawWsServer::listen()
{
	// Port 0 lets the system pick a free one, so url() is useful only after this has succeeded.
	return server.listen(QHostAddress::LocalHost, 0);
}

QUrl RawWsServer::url() const
{
	return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/audio-pipeline").arg(server.serverPort()));
}

bool RawWsServer::peerOpen() const
{
	return peer && peer->state() == QAbstractSocket::ConnectedState;
}

void RawWsServer::onNewConnection()
{
	while (QTcpSocket *socket = server.nextPendingConnection()) {
		socket->setParent(this);
		// A new connection replaces the old one, whose late bytes or close must not be taken for
		// the new peer's.
		if (peer)
			peer->disconnect(this);
		peer = socket;
		++connections;
		upgraded = false;
		request.clear();
		received.clear();
		streamLeft = 0;
		repeated.clear();
		connect(socket, &QTcpSocket::readyRead, this, &RawWsServer::onReadyRead);
		connect(socket, &QTcpSocket::bytesWritten, this, &RawWsServer::writeMore);
		connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
			socket->deleteLater();
			if (socket == peer) {
				peer = nullptr;
				emit peerClosed();
			}
		});
	}
}

void RawWsServer::onReadyRead()
{
	const QByteArray bytes = peer->readAll();
	if (upgraded) {
		received += bytes;
		emit bytesArrived();
		return;
	}
	request += bytes;
	// The request may come in pieces, so nothing is answered before its blank line. With Ignore,
	// upgraded stays false and later bytes only add to the request.
	const qsizetype end = request.indexOf("\r\n\r\n");
	if (end < 0 || opening == Opening::Ignore)
		return;
	const QRegularExpression keyLine(QStringLiteral("Sec-WebSocket-Key:\\s*(\\S+)"),
					 QRegularExpression::CaseInsensitiveOption);
	const QByteArray key = keyLine.match(QString::fromLatin1(request)).captured(1).toLatin1();
	const QByteArray accept = QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
	peer->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
		    "Sec-WebSocket-Accept: " +
		    accept + "\r\n\r\n");
	upgraded = true;
	// Frames sent right behind the request may already be here. They are kept, but announced by
	// opened() alone, not by bytesArrived().
	received = request.mid(end + 4);
	emit opened();
}

// Decodes from the start of the connection on each call and consumes nothing, so earlier frames
// are returned again. An incomplete last frame is left out until its remaining bytes arrive. A
// masked frame with 5 payload bytes takes 2 + 4 + 5 = 11.
QList<RawWsServer::Frame> RawWsServer::frames() const
{
	QList<Frame> frames;
	qsizetype at = 0;
	while (at + 2 <= received.size()) {
		const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(received.at(i)); };
		const int opcode = byte(at) & 0x0f;
		const bool masked = byte(at + 1) & 0x80;
		qint64 length = byte(at + 1) & 0x7f;
		qsizetype header = 2;
		if (length == 126 || length == 127) {
			const int bytes = length == 126 ? 2 : 8;
			if (at + 2 + bytes > received.size())
				break;
			length = 0;
			for (int i = 0; i < bytes; ++i)
				length = (length << 8) | byte(at + 2 + i);
			header += bytes;
		}
		const qsizetype maskAt = at + header;
		header += masked ? 4 : 0;
		if (at + header + length > received.size())
			break;
		QByteArray payload = received.mid(at + header, length);
		for (qsizetype i = 0; masked && i < payload.size(); ++i)
			payload[i] = char(payload[i] ^ received.at(maskAt + i % 4));
		frames.append({opcode, payload});
		at += header + length;
	}
	return frames;
}

void RawWsServer::sendFrame(int opcode, const QByteArray &payload)
{
	sendRaw(frameBytes(opcode, payload));
}

void RawWsServer::streamFrame(int opcode, qint64 length)
{
	streamMessage(opcode, length, length);
}

void RawWsServer::streamMessage(int opcode, qint64 length, qint64 frameBytes)
{
	if (!peer)
		return;
	streamOpcode = opcode;
	// A frame size of zero would send empty frames forever without bringing streamLeft down.
	streamFrameBytes = std::max<qint64>(frameBytes, 1);
	streamLeft = length;
	frameLeft = 0;
	writeMore();
}

QByteArray RawWsServer::frameBytes(int opcode, const QByteArray &payload, bool final)
{
	return frameHeader(opcode, payload.size(), final) + payload;
}

void RawWsServer::sendRaw(const QByteArray &bytes)
{
	if (peer)
		peer->write(bytes);
}

void RawWsServer::repeat(const QByteArray &bytes)
{
	repeated = bytes;
	writeMore();
}

void RawWsServer::stopRepeating()
{
	// Only the refilling stops; copies already queued still go out.
	repeated.clear();
}

void RawWsServer::stopReading()
{
	if (!peer)
		return;
	// Qt stops reading from the system once this little is buffered.
	constexpr qint64 kHeldBytes = 4096;
	// With this still connected, each arrival would empty the buffer and the limit below would
	// never hold anything back.
	disconnect(peer, &QTcpSocket::readyRead, this, &RawWsServer::onReadyRead);
	peer->setReadBufferSize(kHeldBytes);
}

void RawWsServer::writeMore()
{
	static const QByteArray piece(kStreamPieceBytes, 'a');
	if (peer && !repeated.isEmpty()) {
		// Whole copies only, at least one, so that frames stay intact: 100 bytes are repeated 655
		// times per write.
		const qint64 copies = std::max<qint64>(kStreamPieceBytes / repeated.size(), 1);
		while (peer->bytesToWrite() < kStreamQueuedBytes)
			peer->write(repeated.repeated(copies));
		return;
	}
	while (peer && streamLeft > 0 && peer->bytesToWrite() < kStreamQueuedBytes) {
		if (frameLeft == 0) {
			// The first frame carries the message's opcode, the others are continuations.
			frameLeft = std::min(streamLeft, streamFrameBytes);
			// Final only when this frame takes all that is left: 10 bytes in frames of 4 go out as
			// 4, 4 and a final 2.
			peer->write(frameHeader(streamOpcode, frameLeft, frameLeft == streamLeft));
			streamOpcode = kContinuation;
		}
		const qint64 size = std::min(frameLeft, kStreamPieceBytes);
		peer->write(piece.constData(), size);
		streamLeft -= size;
		frameLeft -= size;
	}
}
