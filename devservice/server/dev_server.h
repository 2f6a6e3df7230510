// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "server/key_throttle.h"
#include "server/scenario.h"
#include "server/service_options.h"

class ClientLink;
class DevSession;
class QTcpServer;
class QTimer;
class QWebSocketServer;
class LiveEngines;
class ModelCatalogue;
class SpeechWorker;

// The listening side: takes TCP connections on 127.0.0.1 up to a bound kept
// below the process's file limit, does what the scenario says with
// each opening (answer, refuse, or stall), upgrades the answered ones to
// WebSocket on the session path and starts a session for each. It admits at
// most --max-sessions authenticated sessions at once and lends each live one a
// recogniser from a pool of as many.
//
// When every place is taken, a new connection gets the place of the oldest
// one that has not sent "auth" once that one has had its grace: long enough
// to open and send "auth" at once. While every such place is still in its
// grace, the new connection waits, not yet accepted, for the first grace to
// end; so a client that churns connections it never authenticates can
// neither evict a newcomer before its "auth" nor take every place.
class DevServer : public QObject {
	Q_OBJECT

public:
	DevServer(const ServiceOptions &options, const ModelCatalogue &catalogue, QObject *parent = nullptr);
	~DevServer() override;

	// Loads the scenario or the live pipeline's parts, then listens.
	bool start(QString *error);
	quint16 port() const;

	const ServiceOptions &serviceOptions() const { return options; }
	KeyThrottle &keyThrottle() { return throttle; }
	// A place for a session whose key was right, with a worker in live mode; false when all are taken.
	bool admit(DevSession *session, SpeechWorker **worker);

private:
	void boundConnections();
	void onTcpConnection();
	void onAcceptError();
	bool makeRoom();
	qint64 msUntilRoom() const;
	void onWebSocket();
	void onLinkFinished(ClientLink *link);
	void onSessionFinished(DevSession *session, SpeechWorker *worker);

	const ServiceOptions options;
	const ModelCatalogue &catalogue;
	Scenario scenario;
	bool scenarioMode = false;
	QTcpServer *tcpServer;
	QWebSocketServer *wsServer;
	QTimer *acceptPause;
	// Takes the connections waiting for a place once the first grace ends.
	QTimer *roomWait;
	LiveEngines *engines = nullptr;
	QList<DevSession *> admitted;
	// Open connections in the order they came.
	QList<ClientLink *> links;
	int maxConnections = 0;
	KeyThrottle throttle;
	QMap<ClientLink *, bool> stallAuthByLink;
	int connections = 0;
	int sessions = 0;
};
