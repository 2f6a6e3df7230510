// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebSocketProtocol>

// Complete here: signals carry them, and Qt's meta-type checks their types.
#include "pipeline/speech_worker.h"

class ClientLink;
class ClipSender;
class DevServer;
class LiveEngines;
class LivePipeline;
class QTimer;
class QWebSocket;
class Scenario;
class ScenarioPlayer;
class ServiceOptions;
class UplinkRecorder;

// One plug-in connection, from "auth" to its end: checks the key (in the
// address's turn when it has sent wrong ones), takes a place among the
// service's sessions, answers "auth_ok" or "auth_error", follows
// "config_update" and "stop", records the uplink when asked, hands the
// session to the scenario or the live pipeline, and cuts a client that stops
// reading what it is sent.
class DevSession : public QObject {
	Q_OBJECT

public:
	// From the WebSocket opening to "auth".
	static constexpr int kAuthTimeoutMs = 5000;
	// What may wait for a client that does not read, and for how long.
	static constexpr qint64 kMaxQueuedBytes = 8 * 1024 * 1024;
	static constexpr int kMaxStalledMs = 5000;

	// What the session serves: a scenario, or the live pipeline with the
	// engines the live sessions share (its recogniser is lent once "auth" is accepted).
	struct Backend {
		const Scenario *scenario = nullptr;
		bool stallAuth = false;
		LiveEngines *engines = nullptr;
	};

	DevSession(QWebSocket *socket, ClientLink *link, DevServer *server, const Backend &backend, int number,
		   QObject *parent);
	~DevSession() override;

	bool isAuthenticated() const { return authenticated; }

signals:
	// The session is over; its place (and the worker it borrowed) may serve another.
	void finished(DevSession *session, SpeechWorker *worker);

private:
	// How long a closed connection waits for the client's answer to its close.
	static constexpr int kCloseGraceMs = 500;
	void closeFirmly(QWebSocketProtocol::CloseCode code, const QString &reason);
	void onText(const QString &text);
	void onBinary(const QByteArray &frame);
	void onDisconnected();
	void refuseMalformed(const QString &why);
	void handleAuth(const QJsonObject &message);
	void checkKey(const QJsonObject &message);
	void refuse(const char *reason, const QString &text);
	void acceptAuth(const QJsonObject &message);
	void connectLive();
	void handleConfigUpdate(const QJsonObject &message);
	void checkQueue();
	void end();

	QWebSocket *socket;
	QPointer<ClientLink> link;
	DevServer *server;
	const ServiceOptions &options;
	Backend backend;
	int number;
	ClipSender *clips;
	QTimer *authTimer;
	QTimer *queueTimer;
	QElapsedTimer sinceTaken;
	qint64 takenBefore = 0;
	SpeechWorker *worker = nullptr;
	ScenarioPlayer *player = nullptr;
	LivePipeline *live = nullptr;
	std::unique_ptr<UplinkRecorder> recorder;
	QString sourceLanguage;
	bool authAsked = false;
	bool authenticated = false;
	bool ended = false;
	qint64 uplinkBytes = 0;
};
