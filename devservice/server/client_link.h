// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
// Complete here: a signal carries it, and Qt's meta-type checks its type.
#include <QTcpSocket>

#include "server/frame_guard.h"

class QTimer;

// One client's TCP connection, from its acceptance to its end. The bytes the
// client sends pass through a FrameGuard on their way to the WebSocket server,
// which reads them from the inner end of a socket pair: Qt's server takes
// unmasked client frames and buffers a frame whole before it looks at its
// size, so both are judged here, from the headers, first. The service's
// answers go back unchanged, read from the pair only while the client takes
// them, so that what a client does not read waits in the session's own queue.
class ClientLink : public QObject {
	Q_OBJECT

public:
	// Bounds on what a client may send before its "auth" is accepted, and after.
	static constexpr qint64 kMaxFrameBeforeAuth = 16 * 1024;
	static constexpr qint64 kMaxMessageBeforeAuth = 16 * 1024;
	static constexpr qint64 kMaxFrameAfterAuth = 256 * 1024;
	static constexpr qint64 kMaxMessageAfterAuth = 1024 * 1024;
	// From the TCP connection to the end of the WebSocket opening.
	static constexpr int kOpeningTimeoutMs = 3000;
	// File descriptors an opened link holds: the client's socket and the pair.
	static constexpr int kDescriptors = 3;

	ClientLink(QTcpSocket *client, int number, QObject *parent);
	~ClientLink() override;

	// The scenario's faults of the opening: an HTTP refusal, or no answer at all.
	void refuse(const QByteArray &answer);
	void stall();

	void setAuthenticated();
	bool isAuthenticated() const { return authenticated; }
	// Its "auth" came and waits for its answer.
	void setAuthAsked() { authAsked = true; }
	bool hasAskedAuth() const { return authAsked; }
	// The client has sent something since the connection was accepted.
	bool hasSpoken() const { return spoken; }
	qint64 ageMs() const { return age.elapsed(); }
	int number() const { return linkNumber; }
	QHostAddress peerAddress() const { return address; }
	// The request header by which the WebSocket server's side finds the link.
	static constexpr const char *kLinkHeader = "X-Parlanta-Link";
	static int linkOf(const QByteArray &headerValue);
	// Bytes on their way to the client that it has not taken yet, and all it has taken.
	qint64 queuedToClient() const;
	qint64 takenByClient() const;
	// Ends the connection at once; `why` goes to the log.
	void cut(const char *why);

signals:
	// The opening is whole: inner is the socket the WebSocket server is to read it from.
	void openingReady(QTcpSocket *inner);
	void finished(ClientLink *link);

private:
	QTcpSocket *openPair();
	void onClientBytes();
	bool takeClientBytes(const QByteArray &bytes);
	void onServiceBytes();
	void onOpeningTimeout();
	void refuseStream(const FrameGuard::Verdict &verdict);
	qint64 unacknowledged() const;
	void closeClient();
	void finish();

	QTcpSocket *client;
	QTcpSocket *relay = nullptr; // this link's end
	QTimer *openingTimer;
	FrameGuard guard;
	QByteArray opening;
	bool openingRelayed = false;
	QHostAddress address;
	int linkNumber;
	qint64 written = 0;
	bool stalled = false;
	bool refused = false;
	bool authenticated = false;
	bool authAsked = false;
	bool spoken = false;
	bool done = false;
	QElapsedTimer age;
};
