// SPDX-License-Identifier: GPL-2.0-or-later
// The session's wire protocol: the opening request, the outgoing JSON
// messages and the dispatch of incoming ones.
#include "session/ws_client.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "common/constants.h"
#include "common/json_read.h"
#include "common/log_text.h"
#include "session/client_log.h"
#include "session/uplink_wake.h"

namespace {

constexpr const char *kUserAgent = "Parlanta-OBS-Plugin/1.0";

}

// Built anew by openSocket for each attempt, from an address connectToServer has already checked
// with isAllowed. The key is not part of the request; it travels only in the "auth" message once
// the socket is open.
QNetworkRequest WSClient::buildOpenRequest() const
{
	QNetworkRequest request{QUrl(serverUrl)};
	request.setRawHeader("User-Agent", kUserAgent);
	return request;
}

// Goes through sendTextFrame so that the message is added to ownWireBytes. Sent straight on the
// socket, its bytes would look to checkLink like answers to pings, and more than 8 KiB of them in
// one window would drop the connection.
void WSClient::sendJson(const QJsonObject &message)
{
	sendTextFrame(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

// Runs on every opening, reconnects included, and reads the members as they stand then, so
// settings stored while offline go out with the next sign-in.
void WSClient::sendAuth()
{
	// Carries the key: never logged.
	QJsonObject auth;
	auth.insert(QStringLiteral("type"), QStringLiteral("auth"));
	auth.insert(QStringLiteral("apiKey"), apiKey);
	auth.insert(QStringLiteral("sourceLanguage"), sourceLanguage);
	auth.insert(QStringLiteral("targetLanguages"), targetLanguages);
	auth.insert(QStringLiteral("captionMode"), captionMode);
	sendJson(auth);
}

void WSClient::sendStop()
{
	sendJson(QJsonObject{{QStringLiteral("type"), QStringLiteral("stop")}});
}

// Keeps the array sent to the service and the set of codes in step. A clip already pending for a
// language that is no longer listed is left to end by itself; only new clips are checked against
// the set.
void WSClient::setTargetLanguages(const QJsonArray &targets)
{
	targetLanguages = targets;
	targetCodes.clear();
	for (const QJsonValue &target : targets)
		targetCodes.insert(JsonRead::stringOr(target.toObject(), QStringLiteral("code")));
}

// The test for empty matters on both sides: a message may name no language, and a target without a
// code may leave an empty string in the set.
bool WSClient::isTargetLanguage(const QString &language) const
{
	return !language.isEmpty() && targetCodes.contains(language);
}

void WSClient::updateConfig(const QJsonArray &targetLanguages, const QString &captionMode)
{
	// Stored before the state is checked, since outside Connected nothing is sent and the next
	// "auth" has to carry the new values.
	setTargetLanguages(targetLanguages);
	this->captionMode = captionMode;
	if (currentState() != WsState::Connected)
		return;
	QJsonObject update;
	update.insert(QStringLiteral("type"), QStringLiteral("config_update"));
	update.insert(QStringLiteral("targetLanguages"), targetLanguages);
	update.insert(QStringLiteral("captionMode"), captionMode);
	sendJson(update);
}

void WSClient::onTextMessageReceived(const QString &message)
{
	// Once the session is over (a stop, "session_ended" or "auth_error") only
	// the close matters: nothing may bring the session back.
	if (stopRequested)
		return;
	// Its size was bounded frame by frame as it arrived (onTextFrameReceived).
	QJsonParseError error;
	const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
	// A message that does not parse is dropped alone; the connection and any pending clips stay as
	// they are.
	if (error.error != QJsonParseError::NoError) {
		kClientLog.warning("bad JSON: %s", qUtf8Printable(error.errorString()));
		return;
	}
	if (!document.isObject()) {
		kClientLog.warning("bad JSON: %s", "not an object");
		return;
	}
	processJsonMessage(document.object());
}

void WSClient::processJsonMessage(const QJsonObject &msg)
{
	using Handler = void (WSClient::*)(const QJsonObject &);
	// A type without a handler is known and left alone: caption timing is the
	// module's own, so the service's "caption_clear" is not needed.
	static const QHash<QString, Handler> handlers = {
		{QStringLiteral("auth_ok"), &WSClient::handleAuthOk},
		{QStringLiteral("auth_error"), &WSClient::handleAuthError},
		{QStringLiteral("transcript_interim"), &WSClient::handleTranscriptInterim},
		{QStringLiteral("transcript_final"), &WSClient::handleTranscriptFinal},
		{QStringLiteral("caption"), &WSClient::handleCaption},
		{QStringLiteral("caption_clear"), nullptr},
		{QStringLiteral("tts_start"), &WSClient::handleTtsStart},
		{QStringLiteral("tts_end"), &WSClient::handleTtsEnd},
		{QStringLiteral("limit_warning"), &WSClient::handleLimitWarning},
		{QStringLiteral("limit_reached"), &WSClient::handleLimitReached},
		{QStringLiteral("session_ended"), &WSClient::handleSessionEnded},
	};
	const QString type = JsonRead::stringOr(msg, QStringLiteral("type"));
	const auto it = handlers.constFind(type);
	if (it == handlers.cend()) {
		kClientLog.debug("unknown message type: %s", LogText::printable(type).constData());
		return;
	}
	// Null for "caption_clear", which is thereby ignored without the log line an unknown type
	// gets.
	if (const Handler handler = it.value())
		(this->*handler)(msg);
}

void WSClient::handleTranscriptInterim(const QJsonObject &msg)
{
	emit transcriptInterim(JsonRead::stringOr(msg, QStringLiteral("text")).left(Parlanta::kMaxTranscriptLength));
}

void WSClient::handleTranscriptFinal(const QJsonObject &msg)
{
	emit transcriptFinal(JsonRead::stringOr(msg, QStringLiteral("text")).left(Parlanta::kMaxTranscriptLength),
			     JsonRead::objectOr(msg, QStringLiteral("translations")));
}

void WSClient::handleCaption(const QJsonObject &msg)
{
	emit captionUpdated(JsonRead::stringOr(msg, QStringLiteral("language")),
			    JsonRead::stringOr(msg, QStringLiteral("text")).left(Parlanta::kMaxCaptionLength),
			    JsonRead::numberOr(msg, QStringLiteral("duration"), 0.0),
			    JsonRead::intOr(msg, QStringLiteral("clipId"), 0));
}

void WSClient::handleTtsStart(const QJsonObject &msg)
{
	// The values go on as announced: startTtsClip ignores a language that is not a target and
	// marks a clip refused when its rate is out of range.
	startTtsClip(JsonRead::stringOr(msg, QStringLiteral("language")),
		     JsonRead::intOr(msg, QStringLiteral("clipId"), 0),
		     JsonRead::intOr(msg, QStringLiteral("sampleRate"), Parlanta::kDefaultTtsSampleRate));
}

void WSClient::handleTtsEnd(const QJsonObject &msg)
{
	// With no language given, endTtsClip closes the clip of the language that last started one.
	endTtsClip(JsonRead::stringOr(msg, QStringLiteral("language")));
}

void WSClient::handleLimitWarning(const QJsonObject &msg)
{
	emit limitWarning(JsonRead::stringOr(msg, QStringLiteral("feature")),
			  JsonRead::intOr(msg, QStringLiteral("minutesRemaining"), 0));
}

void WSClient::handleLimitReached(const QJsonObject &msg)
{
	emit limitReached(JsonRead::stringOr(msg, QStringLiteral("feature")));
}

void WSClient::handleAuthOk(const QJsonObject &msg)
{
	kClientLog.info("authenticated");
	// Left running, the timer would fire within 10 s of the opening and drop a connection that is
	// signed in.
	answerTimer->stop();
	// The count is cleared here and not in onConnected, so a server that opens but never accepts
	// the sign-in still uses up the attempts: waits of 1, 2, 4, 8 and 16 s, with the client giving
	// up at the end of the fifth.
	resetReconnect();
	discardQueuedAudio();
	setState(WsState::Connected);
	uplinkWake->setEnabled(true);
	emit authSucceeded(JsonRead::objectOr(msg, QStringLiteral("voiceProfile")),
			   JsonRead::objectOr(msg, QStringLiteral("limits")),
			   JsonRead::intOr(msg, QStringLiteral("maxTargetLanguages"), 0));
}

void WSClient::handleAuthError(const QJsonObject &msg)
{
	QString text = QStringLiteral("Unknown auth error");
	// A string in "error" wins over one in "reason"; a member of another type is passed over and
	// the default text stays.
	if (msg.value(QLatin1String("error")).isString())
		text = JsonRead::stringOr(msg, QStringLiteral("error"));
	else if (msg.value(QLatin1String("reason")).isString())
		text = JsonRead::stringOr(msg, QStringLiteral("reason"));
	kClientLog.error("auth failed: %s", LogText::printable(text).constData());
	answerTimer->stop();
	// Set ahead of the close, so that onDisconnected settles in Disconnected and does not schedule
	// a retry with the same key.
	stopRequested = true;
	socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
	emit errorOccurred(QStringLiteral("Auth failed: %1").arg(text));
}

void WSClient::handleSessionEnded(const QJsonObject &msg)
{
	const QJsonObject usage = JsonRead::objectOr(msg, QStringLiteral("usage"));
	emit sessionEnded(JsonRead::numberOr(usage, QStringLiteral("captionMinutes"), 0.0),
			  JsonRead::numberOr(usage, QStringLiteral("dubbedMinutes"), 0.0));
	answerTimer->stop();
	// The socket is not closed here. When its end comes, this flag keeps onDisconnected from
	// reconnecting, and until then further messages are ignored.
	stopRequested = true;
	// Leaving Connected also makes endClipsWithConnection send the end marks of clips still
	// pending.
	setState(WsState::Disconnected);
}
