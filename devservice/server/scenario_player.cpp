// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/scenario_player.h"

#include <algorithm>

#include <QTimer>
#include <QWebSocket>

#include "server/clip_sender.h"
#include "common/json_read.h"
#include "common/service_log.h"
#include "server/wire.h"

namespace {

// Walks the scenario's sorted timeline against a clock started in start. playDue plays the events
// whose time has come, then arms a single-shot timer for the next one, which calls playDue again;
// next is the place in the timeline and round the number of finished passes. Due times count from
// the start and not from the previous event, so a late timer does not delay the events after it.
constexpr int kRoundClipIdStep = 1000;

}

ScenarioPlayer::ScenarioPlayer(QWebSocket *socket, ClipSender *clips, const Scenario &scenario, QObject *parent)
	: QObject(parent), socket(socket), clips(clips), scenario(scenario)
{
	timer = new QTimer(this);
	timer->setSingleShot(true);
	// Qt's default coarse timers may be off by 5 percent, too much for timed tests.
	timer->setTimerType(Qt::PreciseTimer);
	connect(timer, &QTimer::timeout, this, &ScenarioPlayer::playDue);
}

void ScenarioPlayer::start()
{
	clock.start();
	next = 0;
	round = 0;
	playDue();
}

qint64 ScenarioPlayer::dueMs(const Scenario::Event &event) const
{
	// With a repeat of 10000 ms, an event at 2500 ms falls due at 32500 ms in round 3.
	return round * scenario.repeatMs() + event.atMs;
}

void ScenarioPlayer::playDue()
{
	const QList<Scenario::Event> &events = scenario.events();
	while (next < events.size() && dueMs(events.at(next)) <= clock.elapsed()) {
		// An event may end the connection: nothing after it is played.
		const Scenario::Event &event = events.at(next++);
		play(event);
		if (socket->state() != QAbstractSocket::ConnectedState)
			return;
		// Without a repeat, next stays at the end, no timer is armed and the playing is over.
		if (next == events.size() && scenario.repeatMs() > 0) {
			next = 0;
			round += 1;
		}
	}
	if (next < events.size())
		timer->start(static_cast<int>(std::max<qint64>(0, dueMs(events.at(next)) - clock.elapsed())));
}

// Each round's clips get ids of their own, so that a caption is never matched
// with the speech of an earlier round.
int ScenarioPlayer::roundClipId(int clipId) const
{
	// Clip 7 becomes 2007 in round 2. Ids in the file need to stay below 1000, or clip 1007 of
	// round 0 would equal clip 7 of round 1.
	return clipId + round * kRoundClipIdStep;
}

void ScenarioPlayer::play(const Scenario::Event &event)
{
	switch (event.kind) {
	case Scenario::Kind::Message: {
		QJsonObject message = event.message;
		// Shifted exactly as the speech clips are, so that a caption still matches its clip.
		if (round > 0 && message.value(QLatin1String("clipId")).isDouble())
			message.insert(QStringLiteral("clipId"),
				       roundClipId(JsonRead::intOr(message, QStringLiteral("clipId"), 0)));
		Wire::sendJson(socket, message);
		if (JsonRead::stringOr(event.message, QStringLiteral("type")) == QLatin1String("session_ended")) {
			ServiceLog::info("session ended by the scenario");
			socket->close();
		}
		break;
	}
	case Scenario::Kind::Speech:
		clips->send(event.language, roundClipId(event.clipId), event.sampleRate, event.pcm);
		break;
	case Scenario::Kind::Drop:
		ServiceLog::info("dropping the connection as the scenario says");
		// abort drops the connection without the closing handshake that close performs.
		socket->abort();
		break;
	case Scenario::Kind::Close:
		ServiceLog::info("closing the connection with code %d as the scenario says", event.closeCode);
		socket->close(static_cast<QWebSocketProtocol::CloseCode>(event.closeCode));
		break;
	case Scenario::Kind::Malformed:
		socket->sendTextMessage(QString::fromUtf8(event.payload));
		break;
	case Scenario::Kind::Oversize:
		if (event.binary)
			socket->sendBinaryMessage(event.payload);
		else
			socket->sendTextMessage(QString::fromUtf8(event.payload));
		break;
	}
}
