// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "scenario.h"

class ClipSender;
class QTimer;
class QWebSocket;

// Plays a scenario's timed events to one authenticated session, each at its
// time after "auth_ok".
class ScenarioPlayer : public QObject {
	Q_OBJECT

public:
	ScenarioPlayer(QWebSocket *socket, ClipSender *clips, const Scenario &scenario, QObject *parent);

	void start();

private:
	void playDue();
	void play(const Scenario::Event &event);

	QWebSocket *socket;
	ClipSender *clips;
	const Scenario &scenario;
	QTimer *timer;
	QElapsedTimer clock;
	qsizetype next = 0;
};
