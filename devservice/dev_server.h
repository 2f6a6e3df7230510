// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "scenario.h"
#include "service_options.h"

class QTcpServer;
class QTcpSocket;
class QWebSocketServer;
class SpeechRecognizer;
class Translator;

// The listening side: takes TCP connections on 127.0.0.1, does what the
// scenario says with each opening (answer, refuse, or stall), upgrades the
// answered ones to WebSocket on the session path and starts a session for each.
class DevServer : public QObject {
	Q_OBJECT

public:
	explicit DevServer(const ServiceOptions &options, QObject *parent = nullptr);
	~DevServer() override;

	// Loads the scenario or the live pipeline's parts, then listens.
	bool start(QString *error);
	quint16 port() const;

private:
	bool prepareLive(QString *error);
	void onTcpConnection();
	void onWebSocket();
	SpeechRecognizer *borrowRecognizer();
	void returnRecognizer(SpeechRecognizer *recognizer);

	const ServiceOptions options;
	Scenario scenario;
	bool scenarioMode = false;
	QTcpServer *tcpServer;
	QWebSocketServer *wsServer;
	QMap<QString, Translator *> translators;
	QList<SpeechRecognizer *> idleRecognizers;
	// Openings that the scenario answers but whose "auth" it leaves unanswered.
	QMap<quint16, bool> stallAuthByPeerPort;
	int connections = 0;
	int sessions = 0;
};
