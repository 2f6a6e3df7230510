// SPDX-License-Identifier: GPL-2.0-or-later
#include "dev_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

#include "clip_sender.h"
#include "common/json_read.h"
#include "live_pipeline.h"
#include "scenario.h"
#include "scenario_player.h"
#include "service_log.h"
#include "service_options.h"
#include "speech_recognizer.h"
#include "uplink_recorder.h"
#include "wire.h"

namespace {

// Runs the protocol of one connection, with its state held in authenticated and ended. Text
// messages are dispatched by type; an "auth" with the right key starts either a ScenarioPlayer or
// a LivePipeline, and from then on binary frames are counted and passed to the recorder and the
// live pipeline, where these exist. "stop", disconnection and destruction all meet in end(), which
// acts once and emits finished so that the recogniser can be lent again.
constexpr const char *kRefusedKeyText = "Invalid API key";
constexpr double kUplinkBytesPerSecond = 32000.0;

// The same time for every key of a length: nothing to learn from how fast a
// wrong key is refused.
bool sameKey(const QString &given, const QString &expected)
{
	const QByteArray a = given.toUtf8();
	const QByteArray b = expected.toUtf8();
	if (a.size() != b.size())
		return false;
	// Each differing bit is kept by the OR, so the result is 0 only if all bytes match: 'a'
	// against 'b' leaves 3, whatever follows. The loop has no early exit, which keeps its length
	// the same wherever the first difference lies.
	unsigned char difference = 0;
	for (qsizetype i = 0; i < a.size(); ++i)
		difference |= static_cast<unsigned char>(a.at(i) ^ b.at(i));
	return difference == 0;
}

QJsonObject typed(const char *type)
{
	return QJsonObject{{QStringLiteral("type"), QString::fromLatin1(type)}};
}

}

DevSession::DevSession(QWebSocket *socket, const ServiceOptions &options, const Backend &backend, int number,
		       QObject *parent)
	: QObject(parent), socket(socket), options(options), backend(backend), number(number),
	  clips(new ClipSender(socket, this))
{
	// The session owns the socket from here on, and deleting the session deletes it.
	socket->setParent(this);
	connect(socket, &QWebSocket::textMessageReceived, this, &DevSession::onText);
	connect(socket, &QWebSocket::binaryMessageReceived, this, &DevSession::onBinary);
	connect(socket, &QWebSocket::disconnected, this, &DevSession::onDisconnected);
	ServiceLog::info("session %d: connected from %s", number, qUtf8Printable(socket->peerAddress().toString()));
}

DevSession::~DevSession()
{
	// The socket's last notifications must not reach a half-destroyed session.
	socket->disconnect(this);
	// Does nothing after an earlier "stop" or disconnection; otherwise the recogniser is handed
	// back here.
	end();
}

void DevSession::onText(const QString &text)
{
	// Text that does not parse, or is not an object, gives an empty object and no error.
	const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
	const QString type = JsonRead::stringOr(message, QStringLiteral("type"));
	// The type only: "auth" carries the key.
	ServiceLog::debug("session %d: received %s", number, qUtf8Printable(type));
	// A "config_update" before authentication falls through to the warning, while "stop" is obeyed
	// at any time.
	if (type == QLatin1String("auth"))
		handleAuth(message);
	else if (type == QLatin1String("config_update") && authenticated)
		handleConfigUpdate(message);
	else if (type == QLatin1String("stop")) {
		ServiceLog::info("session %d: stop", number);
		// Ending before the close hands the recogniser back without waiting for the peer. The
		// later disconnected signal finds the session ended and only has it deleted.
		end();
		socket->close();
	} else
		ServiceLog::warning("session %d: ignored message of type \"%s\"", number, qUtf8Printable(type));
}

void DevSession::handleAuth(const QJsonObject &message)
{
	if (authenticated) {
		ServiceLog::warning("session %d: second \"auth\" ignored", number);
		return;
	}
	if (backend.stallAuth) {
		ServiceLog::info("session %d: leaving \"auth\" unanswered as the scenario says", number);
		return;
	}
	if (!sameKey(JsonRead::stringOr(message, QStringLiteral("apiKey")), options.key)) {
		ServiceLog::info("session %d: key refused", number);
		QJsonObject refusal = typed("auth_error");
		refusal.insert(QStringLiteral("error"), QString::fromLatin1(kRefusedKeyText));
		Wire::sendJson(socket, refusal);
		socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
		return;
	}
	acceptAuth(message);
}

void DevSession::acceptAuth(const QJsonObject &message)
{
	authenticated = true;
	sourceLanguage = JsonRead::stringOr(message, QStringLiteral("sourceLanguage"));
	QJsonObject reply = typed("auth_ok");
	reply.insert(QStringLiteral("maxTargetLanguages"), options.maxTargetLanguages);
	reply.insert(QStringLiteral("limits"), QJsonObject());
	reply.insert(QStringLiteral("voiceProfile"), QJsonObject());
	if (backend.scenario) {
		// insert() replaces a member of the same name, so the scenario can override the values set
		// above, such as maxTargetLanguages.
		const QJsonObject extra = backend.scenario->authOkMembers();
		for (auto member = extra.begin(); member != extra.end(); ++member)
			reply.insert(member.key(), member.value());
	}
	if (!options.recordPath.isEmpty())
		recorder = std::make_unique<UplinkRecorder>(options.recordPath);
	// Sent before the player or pipeline exists, so "auth_ok" precedes anything they send.
	Wire::sendJson(socket, reply);
	ServiceLog::info("session %d: authenticated", number);

	if (backend.scenario) {
		player = new ScenarioPlayer(socket, clips, *backend.scenario, this);
		player->start();
		return;
	}
	live = new LivePipeline(socket, clips, backend.recognizer, backend.translators, this);
	// "auth" is read for the same targetLanguages and captionMode members as "config_update", so
	// it serves as the first configuration; live must be set by then.
	handleConfigUpdate(message);
}

void DevSession::handleConfigUpdate(const QJsonObject &message)
{
	const QJsonArray targets = message.value(QLatin1String("targetLanguages")).toArray();
	// An update without captionMode goes back to "translated" and does not keep the earlier mode.
	const QString mode = JsonRead::stringOr(message, QStringLiteral("captionMode"), QStringLiteral("translated"));
	QStringList codes;
	for (const QJsonValue &target : targets)
		codes.append(JsonRead::stringOr(target.toObject(), QStringLiteral("code")));
	ServiceLog::info("session %d: targets [%s], captions %s", number, qUtf8Printable(codes.join(QLatin1Char(','))),
			 qUtf8Printable(mode));
	if (live)
		live->configure(sourceLanguage, targets, mode);
}

void DevSession::onBinary(const QByteArray &frame)
{
	// After end() the recorder is finished and the recogniser may serve another session, so late
	// frames must not reach them.
	if (!authenticated || ended)
		return;
	uplinkBytes += frame.size();
	if (recorder)
		recorder->append(frame);
	if (live)
		live->feed(frame);
}

void DevSession::onDisconnected()
{
	ServiceLog::info("session %d: disconnected", number);
	end();
	// Deferred because the socket, a child of this session, is still emitting its signal.
	deleteLater();
}

void DevSession::end()
{
	if (ended)
		return;
	// Set before the work below, so that a nested call returns at once.
	ended = true;
	if (recorder)
		recorder->finish();
	// For example, 96000 bytes of uplink are logged as 3.0 s.
	if (authenticated)
		ServiceLog::info("session %d: %.1f s of uplink audio, %.1f s of speech sent", number,
				 uplinkBytes / kUplinkBytesPerSecond, clips->sentSeconds());
	// Emitted for unauthenticated sessions too, as the recogniser is borrowed on connection; in
	// scenario mode it is null.
	emit finished(backend.recognizer);
}
