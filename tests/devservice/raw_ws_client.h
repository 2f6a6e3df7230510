// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QUrl>

// A WebSocket client written at the byte level, for what a well-behaved
// client never does: an opening left unfinished, unmasked frames, a frame
// that announces more than it sends, a peer that stops reading. It blocks the
// test's thread while it waits, with a bound on every wait.
class RawWsClient {
public:
	struct Frame {
		int opcode = -1;
		QByteArray payload;
	};

	static constexpr int kText = 0x1;
	static constexpr int kBinary = 0x2;
	static constexpr int kClose = 0x8;
	static constexpr int kPing = 0x9;
	static constexpr int kPong = 0xa;

	// Only the TCP connection, no opening.
	bool connectTcp(const QUrl &url, int timeoutMs);
	// The TCP connection and the opening up to the server's 101 answer.
	bool open(const QUrl &url, int timeoutMs);
	// Writes the start of an opening request and stops there.
	void sendPartialOpening(const QUrl &url);

	static QByteArray frameBytes(int opcode, const QByteArray &payload, bool masked = true);
	void sendFrame(int opcode, const QByteArray &payload, bool masked = true);
	// Writes FRAME again and again for up to FOR_MS, as fast as the server
	// takes it, until it closes; returns the bytes written.
	qint64 flood(const QByteArray &frame, int forMs);
	// A frame header that announces `length` payload bytes, masked.
	void announceFrame(int opcode, qint64 length);
	// Writes bytes as they are; false once the peer has gone.
	bool writeRaw(const QByteArray &bytes, int timeoutMs);
	void sendAuth(const QString &key);

	// The next whole frame from the server, or a frame with opcode -1 when none
	// came in time or the connection ended first.
	Frame readFrame(int timeoutMs);
	// The "type" of the next text message (close frames are skipped until the end).
	QString readType(int timeoutMs);
	// The code of the server's close frame (other frames are skipped), -1 when none came.
	int readCloseCode(int timeoutMs);
	// True once the server has closed the TCP connection (what it sent before is read and dropped).
	bool waitClosed(int timeoutMs);
	bool isOpen() const { return socket.state() == QAbstractSocket::ConnectedState; }

	// The kernel's and Qt's receive buffers for the next connection, so that a
	// client that stops reading is felt soon.
	void setReceiveBuffer(int bytes);

	QTcpSocket socket;

private:
	bool takeFrame(Frame *frame);

	QByteArray received;
	int receiveBuffer = 0;
};
