// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QtGlobal>

// Reads the bytes a client sends, as they arrive, far enough to judge each
// WebSocket frame by its header before its payload is buffered anywhere: the
// opening request must end within a size, every client frame must be masked
// (RFC 6455, 5.1), and no frame or message may announce more than the limits.
// Before "auth" is accepted the client may send one message, a text (the
// "auth"); control frames are held to a rate before and after it, since the
// service answers each ping and keeps each one's payload until it is read.
class FrameGuard {
public:
	struct Verdict {
		bool ok = true;
		quint16 closeCode = 0; // the WebSocket close code that answers the fault
		const char *reason = "";
	};

	static constexpr qsizetype kMaxOpeningBytes = 8 * 1024;
	// The plug-in sends none; a peer that keeps a connection alive sends one
	// in many seconds.
	static constexpr int kMaxControlFramesPerSecond = 10;

	FrameGuard() { controlWindow.start(); }

	void setLimits(qint64 maxFrameBytes, qint64 maxMessageBytes);
	// From now on the client may send any number of messages, binary ones too.
	void setAuthenticated() { authenticated = true; }
	// Judges the next bytes of the stream; after a fault the stream is over.
	Verdict feed(const QByteArray &bytes);

private:
	Verdict readOpening(const QByteArray &bytes, qsizetype *at);
	Verdict readFrameHeader(qsizetype *at, const QByteArray &bytes);
	Verdict judgeOpcode(int opcode);
	static Verdict fault(quint16 code, const char *reason);

	qint64 maxFrame = 0;
	qint64 maxMessage = 0;
	bool inFrames = false;
	QByteArray opening;
	QByteArray header; // the header of the frame being read, until it is whole
	qint64 payloadLeft = 0;
	qint64 messageBytes = 0;
	bool failed = false;
	bool authenticated = false;
	int messagesBeforeAuth = 0;
	int controlFrames = 0;
	QElapsedTimer controlWindow;
};
