// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include "server/scenario.h"

class ClipSender;
class QTimer;
class QWebSocket;

// Plays a scenario's timed events to one authenticated session, each at its
// time after "auth_ok", in rounds when the scenario repeats.
class ScenarioPlayer : public QObject {
	Q_OBJECT

public:
	ScenarioPlayer(QWebSocket *socket, ClipSender *clips, const Scenario &scenario, QObject *parent);

	void start();

private:
	void playDue();
	void play(const Scenario::Event &event);
	qint64 dueMs(const Scenario::Event &event) const;
	int roundClipId(int clipId) const;

	QWebSocket *socket;
	ClipSender *clips;
	const Scenario &scenario;
	QTimer *timer;
	QElapsedTimer clock;
	qsizetype next = 0;
	int round = 0;
};
