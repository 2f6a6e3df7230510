// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebSocketServer>

class QWebSocket;

// An in-process session endpoint on 127.0.0.1 for tests: records every
// opening request, text message and binary frame, and lets the test answer as
// the service would. Secure mode serves the self-signed certificate in
// tests/support/tls, which a verifying client must refuse.
class TestWsServer : public QObject {
	Q_OBJECT

public:
	enum class Mode { Plain, SelfSignedTls };

	explicit TestWsServer(Mode mode = Mode::Plain, QObject *parent = nullptr);
	~TestWsServer() override;

	bool listen();
	QUrl url() const;
	quint16 port() const;

	// The latest connection's peer; null when none is open.
	QWebSocket *client() const { return current; }
	int connectionCount() const { return connections; }
	QNetworkRequest lastRequest() const { return lastOpenRequest; }

	QStringList texts() const { return receivedTexts; }
	QList<QByteArray> frames() const { return receivedFrames; }
	QByteArray pcm() const;
	qsizetype pcmBytes() const { return receivedPcmBytes; }
	void clearReceived();

	void sendText(const QString &text);
	void sendJson(const QByteArray &json) { sendText(QString::fromUtf8(json)); }
	void sendBinary(const QByteArray &frame);
	void closeClient();
	void abortClient();
	// Refuse new connections (closes the listening socket) and drop the open one.
	void shutDown();

signals:
	void clientConnected();
	void clientDisconnected();
	void textReceived(const QString &text);
	void binaryReceived(const QByteArray &frame);

private:
	void onNewConnection();

	QWebSocketServer server;
	QWebSocket *current = nullptr;
	int connections = 0;
	QNetworkRequest lastOpenRequest;
	QStringList receivedTexts;
	QList<QByteArray> receivedFrames;
	qsizetype receivedPcmBytes = 0;
};
