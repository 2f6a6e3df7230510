// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Completes a sign-in made in the user's browser: a small HTTP server takes
// the service's redirect to http://localhost:PORT/callback, checks the
// attempt's random state value and reports the key through loginSucceeded, or
// the reason through loginFailed. Every attempt begun by startLogin ends with
// exactly one of the two signals, after which the listener may be deleted
// (deferred) from the connected slot. Runs on the user-interface thread only.
//
// "localhost" may resolve to either loopback address, so the port is held on
// both 127.0.0.1 and ::1: no other local process can take the redirect, and
// with it the key. Only a GET of the callback with the attempt's state ends
// the attempt; any other request gets its answer and the attempt goes on.
class OAuthListener : public QObject {
	Q_OBJECT

public:
	// Bytes a connection may send up to and including its blank line.
	static constexpr qsizetype kMaxRequestBytes = 16 * 1024;
	static constexpr int kDefaultTimeoutMs = 120000;
	// Connections open at once; a new one beyond that closes the oldest, so
	// that silent connections can neither exhaust the process's descriptors
	// nor keep the browser's request out.
	static constexpr int kMaxConnections = 16;
	// A connection still open this long after it was taken is closed: a browser
	// sends its request at once, and an answered one has gone out by then.
	static constexpr int kIdleMs = 5000;
	// The longest key accepted from a callback.
	static constexpr qsizetype kMaxKeyLength = 512;

	explicit OAuthListener(QObject *parent = nullptr);
	~OAuthListener() override;

	bool startLogin(const QString &provider);
	void abort();
	void cleanup();
	// How long an attempt may take; tests shorten it.
	void setTimeoutMs(int ms) { timeoutMs = ms; }
	// A fixed port instead of the system's choice; tests use it to meet a port already taken.
	void setPort(quint16 port) { fixedPort = port; }

	// Whether a callback's key holds only what a key can: the characters of a
	// URL-safe or base64 token, at most kMaxKeyLength of them.
	static bool isPlausibleKey(const QString &key);

signals:
	void loginSucceeded(const QString &apiKey, int maxTargetLanguages);
	void loginFailed(const QString &error);

private slots:
	void onTimeout();

private:
	bool listenOnLoopback(QString &error);
	void closeServers();
	void takeConnections(QTcpServer *from);
	void readConnection(QTcpSocket *socket);
	void handleRequest(QTcpSocket *socket, const QByteArray &head);
	void handleCallback(QTcpSocket *socket, const QUrl &url);
	void sendResponse(QTcpSocket *socket, int status, const QString &body);
	void fail(const QString &error);

	QTcpServer *server = nullptr;   // 127.0.0.1
	QTcpServer *serverV6 = nullptr; // ::1 at the same port, where the machine has it
	QTimer *timeoutTimer = nullptr;
	QString expectedState;
	// The attempt's open connections, oldest first.
	QList<QPointer<QTcpSocket>> connections;
	int timeoutMs = kDefaultTimeoutMs;
	quint16 fixedPort = 0;
};
