// SPDX-License-Identifier: GPL-2.0-or-later
#include "raw_ws_client.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Speaks the client side of the WebSocket protocol straight over a TCP socket, so that a test
// decides which bytes go out. An outgoing frame is a built header followed by its body; incoming
// bytes collect in one buffer, from which takeFrame() cuts whole frames. open() has to come before
// any frame is read, because it strips the HTTP answer from that buffer. The readers for types and
// close codes both sit on readFrame() and spread one deadline over all the frames they skip.
constexpr char kMask[4] = {0x12, 0x34, 0x56, 0x78};

QByteArray openingRequest(const QUrl &url)
{
	return "GET " + url.path().toLatin1() + " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(url.port()) +
	       "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
	       "Sec-WebSocket-Version: 13\r\n\r\n";
}

// The final-fragment bit is set on each frame, and the length takes the shortest of three forms:
// 125 fits in the second byte, 320 becomes 126 followed by 0x01 0x40, and 70000 becomes 127
// followed by eight bytes, highest first. The mask key comes last, just before the payload.
QByteArray header(int opcode, qint64 length, bool masked)
{
	QByteArray bytes;
	bytes.append(char(0x80 | opcode));
	const char maskBit = masked ? char(0x80) : char(0);
	if (length < 126) {
		bytes.append(char(maskBit | length));
	} else if (length <= 0xffff) {
		bytes.append(char(maskBit | 126));
		bytes.append(char(length >> 8));
		bytes.append(char(length & 0xff));
	} else {
		bytes.append(char(maskBit | 127));
		for (int shift = 56; shift >= 0; shift -= 8)
			bytes.append(char((length >> shift) & 0xff));
	}
	if (masked)
		bytes.append(kMask, 4);
	return bytes;
}

}

bool RawWsClient::connectTcp(const QUrl &url, int timeoutMs)
{
	if (receiveBuffer <= 0) {
		socket.connectToHost(url.host(), static_cast<quint16>(url.port()));
		return socket.waitForConnected(timeoutMs);
	}
	// The kernel's receive buffer must be small before the connection opens:
	// its window is agreed then.
	const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (descriptor < 0)
		return false;
	::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof(receiveBuffer));
	sockaddr_in address{};
	address.sin_family = AF_INET;
	address.sin_port = htons(static_cast<quint16>(url.port()));
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	// Once setSocketDescriptor() succeeds the QTcpSocket owns the descriptor and closes it; until
	// then closing it is left to this function.
	if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
	    !socket.setSocketDescriptor(descriptor)) {
		::close(descriptor);
		return false;
	}
	// Qt reads ahead into its own buffer while the event loop runs: that must stop too.
	socket.setReadBufferSize(receiveBuffer);
	return true;
}

bool RawWsClient::open(const QUrl &url, int timeoutMs)
{
	if (!connectTcp(url, timeoutMs))
		return false;
	socket.write(openingRequest(url));
	const QDeadlineTimer deadline(timeoutMs);
	// The answer may arrive in pieces, so the search runs over everything received so far.
	while (!received.contains("\r\n\r\n")) {
		if (!socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
			return false;
		received += socket.readAll();
	}
	const qsizetype end = received.indexOf("\r\n\r\n") + 4;
	const bool switched = received.startsWith("HTTP/1.1 101");
	// Only the HTTP answer is removed: bytes behind the blank line already belong to the server's
	// first frames.
	received.remove(0, end);
	return switched;
}

void RawWsClient::sendPartialOpening(const QUrl &url)
{
	const QByteArray request = openingRequest(url);
	socket.write(request.left(request.size() / 2));
	socket.flush();
}

QByteArray RawWsClient::frameBytes(int opcode, const QByteArray &payload, bool masked)
{
	QByteArray body = payload;
	for (qsizetype i = 0; masked && i < body.size(); ++i)
		body[i] = char(body.at(i) ^ kMask[i % 4]);
	return header(opcode, payload.size(), masked) + body;
}

void RawWsClient::sendFrame(int opcode, const QByteArray &payload, bool masked)
{
	socket.write(frameBytes(opcode, payload, masked));
	socket.flush();
}

qint64 RawWsClient::flood(const QByteArray &frame, int forMs)
{
	constexpr qsizetype kBurstBytes = 256 * 1024;
	const QByteArray burst = frame.repeated(std::max<qsizetype>(kBurstBytes / frame.size(), 1));
	const QDeadlineTimer deadline(forMs);
	qint64 sent = 0;
	// Until the server answers: its close frame must not be lost in a reset.
	while (!deadline.hasExpired() && socket.bytesAvailable() == 0 &&
	       writeRaw(burst, static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
		sent += burst.size();
	return sent;
}

void RawWsClient::announceFrame(int opcode, qint64 length)
{
	socket.write(header(opcode, length, true));
	socket.flush();
}

bool RawWsClient::writeRaw(const QByteArray &bytes, int timeoutMs)
{
	if (!isOpen())
		return false;
	socket.write(bytes);
	const QDeadlineTimer deadline(timeoutMs);
	// One wait may report only part of the data as written, so the loop goes on until Qt's buffer
	// is empty. A peer that stays connected but stops reading also ends in false, at the deadline.
	while (socket.bytesToWrite() > 0 && isOpen() && !deadline.hasExpired())
		socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()));
	return isOpen() && socket.bytesToWrite() == 0;
}

void RawWsClient::sendAuth(const QString &key)
{
	const QJsonObject auth{{"type", "auth"},
			       {"apiKey", key},
			       {"sourceLanguage", "en"},
			       {"targetLanguages", QJsonArray()},
			       {"captionMode", "translated"}};
	sendFrame(kText, QJsonDocument(auth).toJson(QJsonDocument::Compact));
}

// Leaves the buffer untouched until a whole frame is there, so it can be called again after each
// read. With 0x81 0x7e 0x01 0x40 at the front the length is 320 and the header 4 bytes, so it
// waits for 324. No mask key is looked for, as servers send unmasked frames.
bool RawWsClient::takeFrame(Frame *frame)
{
	if (received.size() < 2)
		return false;
	const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(received.at(i)); };
	qint64 length = byte(1) & 0x7f;
	qsizetype headerBytes = 2;
	if (length == 126 || length == 127) {
		const int bytes = length == 126 ? 2 : 8;
		if (received.size() < 2 + bytes)
			return false;
		length = 0;
		for (int i = 0; i < bytes; ++i)
			length = (length << 8) | byte(2 + i);
		headerBytes += bytes;
	}
	if (received.size() < headerBytes + length)
		return false;
	frame->opcode = byte(0) & 0x0f;
	frame->payload = received.mid(headerBytes, length);
	received.remove(0, headerBytes + length);
	return true;
}

RawWsClient::Frame RawWsClient::readFrame(int timeoutMs)
{
	Frame frame;
	const QDeadlineTimer deadline(timeoutMs);
	while (!takeFrame(&frame)) {
		// A closed connection alone does not end the wait: bytes that Qt still holds may complete
		// a frame.
		if (deadline.hasExpired() || (!isOpen() && socket.bytesAvailable() == 0))
			return Frame();
		socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
		received += socket.readAll();
	}
	return frame;
}

QString RawWsClient::readType(int timeoutMs)
{
	const QDeadlineTimer deadline(timeoutMs);
	for (;;) {
		const Frame frame = readFrame(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
		if (frame.opcode < 0)
			return QString();
		if (frame.opcode == kText)
			return QJsonDocument::fromJson(frame.payload).object().value("type").toString();
	}
}

int RawWsClient::readCloseCode(int timeoutMs)
{
	const QDeadlineTimer deadline(timeoutMs);
	for (;;) {
		const Frame frame = readFrame(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
		if (frame.opcode < 0)
			return -1;
		// The code is the first two payload bytes, high byte first: 0x03 0xe8 is 1000. A close
		// frame without a payload carries no code and is passed over.
		if (frame.opcode == kClose && frame.payload.size() >= 2)
			return (static_cast<unsigned char>(frame.payload.at(0)) << 8) |
			       static_cast<unsigned char>(frame.payload.at(1));
	}
}

bool RawWsClient::waitClosed(int timeoutMs)
{
	// With a bounded buffer Qt stops reading once it is full and would not notice the peer
	// closing, so the bound is lifted first.
	socket.setReadBufferSize(0);
	const QDeadlineTimer deadline(timeoutMs);
	while (isOpen() && !deadline.hasExpired()) {
		socket.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
		received += socket.readAll();
	}
	return !isOpen();
}

void RawWsClient::setReceiveBuffer(int bytes)
{
	receiveBuffer = bytes;
}
