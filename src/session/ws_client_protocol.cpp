// The session's wire protocol: the opening request, the outgoing JSON
// messages and the dispatch of incoming ones.
#include "session/ws_client.h"

#include <cmath>
#include <limits>

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include "session/client_log.h"

namespace {

constexpr const char *kUserAgent = "Parlanta-OBS-Plugin/1.0";
constexpr int kDefaultTtsSampleRate = 24000;

// Readers of incoming members: an absent or mistyped member reads as the default.
QString stringMember(const QJsonObject &msg, const char *name)
{
	const QJsonValue value = msg.value(QLatin1String(name));
	return value.isString() ? value.toString() : QString();
}

double numberMember(const QJsonObject &msg, const char *name, double fallback)
{
	const QJsonValue value = msg.value(QLatin1String(name));
	return value.isDouble() ? value.toDouble() : fallback;
}

// A number with a fraction, or out of the signed 32-bit range, is no integer.
int intMember(const QJsonObject &msg, const char *name, int fallback)
{
	const QJsonValue value = msg.value(QLatin1String(name));
	if (!value.isDouble())
		return fallback;
	const double number = value.toDouble();
	if (std::trunc(number) != number || number < std::numeric_limits<int32_t>::min() ||
	    number > std::numeric_limits<int32_t>::max())
		return fallback;
	return static_cast<int>(number);
}

QJsonObject objectMember(const QJsonObject &msg, const char *name)
{
	return msg.value(QLatin1String(name)).toObject();
}

}

QNetworkRequest WSClient::buildOpenRequest() const
{
	QNetworkRequest request{QUrl(serverUrl)};
	request.setRawHeader("User-Agent", kUserAgent);
	return request;
}

void WSClient::sendJson(const QJsonObject &message)
{
	socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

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

void WSClient::updateConfig(const QJsonArray &targetLanguages, const QString &captionMode)
{
	this->targetLanguages = targetLanguages;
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
	QJsonParseError error;
	const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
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
	const QString type = stringMember(msg, "type");
	if (type == QLatin1String("auth_ok")) {
		handleAuthOk(msg);
	} else if (type == QLatin1String("auth_error")) {
		handleAuthError(msg);
	} else if (type == QLatin1String("transcript_interim")) {
		emit transcriptInterim(stringMember(msg, "text"));
	} else if (type == QLatin1String("transcript_final")) {
		emit transcriptFinal(stringMember(msg, "text"), objectMember(msg, "translations"));
	} else if (type == QLatin1String("caption")) {
		emit captionUpdated(stringMember(msg, "language"), stringMember(msg, "text"),
				    numberMember(msg, "duration", 0.0), intMember(msg, "clipId", 0));
	} else if (type == QLatin1String("caption_clear")) {
		// Caption timing is the module's own; the service's clear is not needed.
	} else if (type == QLatin1String("tts_start")) {
		startTtsClip(stringMember(msg, "language"), intMember(msg, "clipId", 0),
			     intMember(msg, "sampleRate", kDefaultTtsSampleRate));
	} else if (type == QLatin1String("tts_end")) {
		endTtsClip(stringMember(msg, "language"));
	} else if (type == QLatin1String("limit_warning")) {
		emit limitWarning(stringMember(msg, "feature"), intMember(msg, "minutesRemaining", 0));
	} else if (type == QLatin1String("limit_reached")) {
		emit limitReached(stringMember(msg, "feature"));
	} else if (type == QLatin1String("session_ended")) {
		handleSessionEnded(msg);
	} else {
		kClientLog.debug("unknown message type: %s", qUtf8Printable(type));
	}
}

void WSClient::handleAuthOk(const QJsonObject &msg)
{
	kClientLog.info("authenticated");
	resetReconnect();
	discardQueuedAudio();
	setState(WsState::Connected);
	sendTimer->start();
	emit authSucceeded(objectMember(msg, "voiceProfile"), objectMember(msg, "limits"),
			   intMember(msg, "maxTargetLanguages", 0));
}

void WSClient::handleAuthError(const QJsonObject &msg)
{
	QString text = QStringLiteral("Unknown auth error");
	if (msg.value(QLatin1String("error")).isString())
		text = stringMember(msg, "error");
	else if (msg.value(QLatin1String("reason")).isString())
		text = stringMember(msg, "reason");
	kClientLog.error("auth failed: %s", qUtf8Printable(text));
	stopRequested = true;
	socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
	emit errorOccurred(QStringLiteral("Auth failed: %1").arg(text));
}

void WSClient::handleSessionEnded(const QJsonObject &msg)
{
	const QJsonObject usage = objectMember(msg, "usage");
	emit sessionEnded(numberMember(usage, "captionMinutes", 0.0), numberMember(usage, "dubbedMinutes", 0.0));
	stopRequested = true;
	setState(WsState::Disconnected);
}
