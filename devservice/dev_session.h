// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

// Complete here: a signal carries it, and Qt's meta-type checks its type.
#include "speech_recognizer.h"

class ClipSender;
class LivePipeline;
class QWebSocket;
class Scenario;
class ScenarioPlayer;
class ServiceOptions;
class Translator;
class UplinkRecorder;

// One plug-in connection, from "auth" to its end: checks the key, answers
// "auth_ok" or "auth_error", follows "config_update" and "stop", records the
// uplink when asked, and hands the session to the scenario or the live pipeline.
class DevSession : public QObject {
	Q_OBJECT

public:
	// What the session serves: a scenario, or the live pipeline with its
	// recogniser (borrowed for the session) and the service's translators.
	struct Backend {
		const Scenario *scenario = nullptr;
		bool stallAuth = false;
		SpeechRecognizer *recognizer = nullptr;
		QMap<QString, Translator *> translators;
	};

	DevSession(QWebSocket *socket, const ServiceOptions &options, const Backend &backend, int number,
		   QObject *parent);
	~DevSession() override;

signals:
	// The session is over; the recogniser it borrowed may serve another.
	void finished(SpeechRecognizer *recognizer);

private:
	void onText(const QString &text);
	void onBinary(const QByteArray &frame);
	void onDisconnected();
	void handleAuth(const QJsonObject &message);
	void acceptAuth(const QJsonObject &message);
	void handleConfigUpdate(const QJsonObject &message);
	void end();

	QWebSocket *socket;
	const ServiceOptions &options;
	Backend backend;
	int number;
	ClipSender *clips;
	ScenarioPlayer *player = nullptr;
	LivePipeline *live = nullptr;
	std::unique_ptr<UplinkRecorder> recorder;
	QString sourceLanguage;
	bool authenticated = false;
	bool ended = false;
	qint64 uplinkBytes = 0;
};
