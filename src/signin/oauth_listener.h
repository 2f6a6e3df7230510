// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// Completes a sign-in made in the user's browser: a small HTTP server on the
// IPv4 loopback address takes the service's redirect to /callback, checks the
// attempt's random state value and reports the key through loginSucceeded, or
// the reason through loginFailed. Every attempt begun by startLogin ends with
// exactly one of the two signals, after which the listener may be deleted
// (deferred) from the connected slot. Runs on the user-interface thread only.
class OAuthListener : public QObject {
	Q_OBJECT

public:
	// Bytes a connection may send up to and including its blank line.
	static constexpr qsizetype kMaxRequestBytes = 16 * 1024;
	static constexpr int kDefaultTimeoutMs = 120000;

	explicit OAuthListener(QObject *parent = nullptr);
	~OAuthListener() override;

	bool startLogin(const QString &provider);
	void abort();
	void cleanup();
	// How long an attempt may take; tests shorten it.
	void setTimeoutMs(int ms) { timeoutMs = ms; }

signals:
	void loginSucceeded(const QString &apiKey, int maxTargetLanguages);
	void loginFailed(const QString &error);

private slots:
	void onNewConnection();
	void onTimeout();

private:
	void readConnection(QTcpSocket *socket);
	void handleRequest(QTcpSocket *socket, const QByteArray &request);
	void sendResponse(QTcpSocket *socket, int status, const QString &body);
	void fail(const QString &error);

	QTcpServer *server = nullptr;
	QTimer *timeoutTimer = nullptr;
	QString expectedState;
	bool requestHandled = false;
	int timeoutMs = kDefaultTimeoutMs;
};
