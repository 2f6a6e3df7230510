// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <QUrl>

class QTcpSocket;

// A WebSocket endpoint on 127.0.0.1 written at the byte level, for the faults
// a well-behaved server cannot show: one that never answers the opening, one
// that never answers a close, one that streams a frame or a message of any
// length without holding it in memory.
class RawWsServer : public QObject {
	Q_OBJECT

public:
	enum class Opening { Answer, Ignore };

	struct Frame {
		int opcode;
		QByteArray payload;
	};

	explicit RawWsServer(Opening opening, QObject *parent = nullptr);

	bool listen();
	QUrl url() const;

	int connectionCount() const { return connections; }
	bool peerOpen() const;
	// The frames the client sent after the opening, unmasked.
	QList<Frame> frames() const;

	// Sends one unmasked frame.
	void sendFrame(int opcode, const QByteArray &payload);
	// Announces a final frame of the given length and writes its payload in
	// small pieces as the socket drains, so that the server never holds it.
	void streamFrame(int opcode, qint64 length);
	// The same for a message of LENGTH bytes sent in frames of FRAME_BYTES each.
	void streamMessage(int opcode, qint64 length, qint64 frameBytes);
	// Writes BYTES (whole frames, see frameBytes) as they are, once.
	void sendRaw(const QByteArray &bytes);
	// Writes BYTES again and again as the socket drains, as fast as the peer
	// takes them, until stopRepeating().
	void repeat(const QByteArray &bytes);
	void stopRepeating();
	// Stops taking what the client sends, so that the system's buffers fill.
	void stopReading();
	static QByteArray frameBytes(int opcode, const QByteArray &payload, bool final = true);

	static constexpr int kContinuation = 0x0;
	static constexpr int kText = 0x1;
	static constexpr int kBinary = 0x2;
	static constexpr int kClose = 0x8;
	static constexpr int kPing = 0x9;
	static constexpr int kPong = 0xa;

signals:
	void opened();
	void bytesArrived();
	void peerClosed();

private:
	void onNewConnection();
	void onReadyRead();
	void writeMore();

	Opening opening;
	QTcpServer server;
	QTcpSocket *peer = nullptr;
	int connections = 0;
	bool upgraded = false;
	QByteArray request;
	QByteArray received;
	int streamOpcode = kText;
	qint64 streamFrameBytes = 0;
	qint64 streamLeft = 0;
	qint64 frameLeft = 0;
	QByteArray repeated;
};
