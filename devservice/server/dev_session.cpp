// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/dev_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <QWebSocket>

#include "server/client_link.h"
#include "server/clip_sender.h"
#include "common/json_read.h"
#include "server/dev_server.h"
#include "server/key_throttle.h"
#include "pipeline/live_pipeline.h"
#include "server/scenario.h"
#include "server/scenario_player.h"
#include "common/service_log.h"
#include "server/service_options.h"
#include "pipeline/speech_worker.h"
#include "server/uplink_recorder.h"
#include "server/wire.h"

namespace {

constexpr const char *kRefusedKeyText = "Invalid API key";
constexpr const char *kBusyText = "The service is busy: all %1 sessions are in use; try again later";
constexpr const char *kMalformedText = "Bad message: %1";
constexpr const char *kKeysWaitingText = "Too many sign-ins are waiting from this address; try again in a moment";
// Turns the count of uplink bytes into seconds for the log line at the session's end: 64000 bytes
// are logged as 2.0 s.
constexpr double kUplinkBytesPerSecond = 32000.0;
constexpr int kQueueCheckMs = 250;

// The same time for every key of a length: nothing to learn from how fast a
// wrong key is refused.
bool sameKey(const QString &given, const QString &expected)
{
	const QByteArray a = given.toUtf8();
	const QByteArray b = expected.toUtf8();
	if (a.size() != b.size())
		return false;
	// Every byte pair is compared, with no early return: a differing pair leaves bits in
	// difference that later equal pairs cannot clear. For 'a' (0x61) against 'c' (0x63) that is
	// 0x02.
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

// Sets up a session that waits for "auth". Two timers run from here: authTimer closes a client
// that does not send "auth" in time, and queueTimer looks for one that does not read for as long
// as the session lives. No place or worker is held until checkKey has the server admit the
// session.
DevSession::DevSession(QWebSocket *socket, ClientLink *link, DevServer *server, const Backend &backend, int number,
		       QObject *parent)
	: QObject(parent), socket(socket), link(link), server(server), options(server->serviceOptions()),
	  backend(backend), number(number), clips(new ClipSender(socket, this)), authTimer(new QTimer(this)),
	  queueTimer(new QTimer(this))
{
	// The session owns the socket from here on, so the socket is destroyed as a child, after the
	// destructor's body has run.
	socket->setParent(this);
	// Qt's own bounds, behind the link's: the same sizes, after "auth".
	socket->setMaxAllowedIncomingFrameSize(ClientLink::kMaxFrameAfterAuth);
	socket->setMaxAllowedIncomingMessageSize(ClientLink::kMaxMessageAfterAuth);
	connect(socket, &QWebSocket::textMessageReceived, this, &DevSession::onText);
	connect(socket, &QWebSocket::binaryMessageReceived, this, &DevSession::onBinary);
	connect(socket, &QWebSocket::disconnected, this, &DevSession::onDisconnected);
	authTimer->setSingleShot(true);
	connect(authTimer, &QTimer::timeout, this, [this] {
		// The parameter number hides the member of the same name and is not captured, hence
		// this->number.
		ServiceLog::warning("session %d: no \"auth\" within %d ms, closed", this->number, kAuthTimeoutMs);
		closeFirmly(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no auth in time"));
	});
	authTimer->start(kAuthTimeoutMs);
	connect(queueTimer, &QTimer::timeout, this, &DevSession::checkQueue);
	queueTimer->start(kQueueCheckMs);
	// checkQueue may read this clock on its first run, and the elapsed time of a clock never
	// started is undefined.
	sinceTaken.start();
	ServiceLog::info("session %d: connected from %s", number,
			 qUtf8Printable(link ? link->peerAddress().toString() : QString()));
}

// For a session deleted while still open, end() gives its place and worker back here; after a
// normal disconnection it has already run and does nothing.
DevSession::~DevSession()
{
	// The socket's last notifications must not reach a half-destroyed session.
	socket->disconnect(this);
	end();
}

void DevSession::onText(const QString &text)
{
	QJsonParseError error;
	const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
	if (error.error != QJsonParseError::NoError) {
		refuseMalformed(error.errorString());
		return;
	}
	// Valid JSON can still be an array, such as [1], which has no members to read.
	if (!document.isObject()) {
		refuseMalformed(QStringLiteral("not a JSON object"));
		return;
	}
	const QJsonObject message = document.object();
	const QString type = JsonRead::stringOr(message, QStringLiteral("type"));
	// The type only: "auth" carries the key.
	ServiceLog::debug("session %d: received %s", number, qUtf8Printable(type));
	// A "config_update" before authentication falls through to the warning at the end, while
	// "stop" is obeyed at any time.
	if (type == QLatin1String("auth"))
		handleAuth(message);
	else if (type == QLatin1String("config_update") && authenticated)
		handleConfigUpdate(message);
	else if (type == QLatin1String("stop")) {
		ServiceLog::info("session %d: stop", number);
		// Ending before closing frees the place and the worker at once, without waiting for the
		// client to answer the close. The later disconnection calls end() again, to no effect.
		end();
		socket->close();
	} else
		ServiceLog::warning("session %d: ignored message of type \"%s\"", number, qUtf8Printable(type));
}

// A text that is no JSON object is a broken client: before "auth" it gets the
// refusal the plug-in shows, and either way the connection ends with 1007.
void DevSession::refuseMalformed(const QString &why)
{
	ServiceLog::warning("session %d: malformed message (%s), closed", number, qUtf8Printable(why));
	if (!authenticated && !authAsked) {
		QJsonObject refusal = typed("auth_error");
		refusal.insert(QStringLiteral("error"), QString::fromLatin1(kMalformedText).arg(why));
		Wire::sendJson(socket, refusal);
	}
	end();
	closeFirmly(QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("malformed JSON"));
}

// Takes the first "auth" only: authAsked is never cleared, so a connection has one try at a key.
// The comparison is left to the throttle, which is given checkKey to call, and a refusal for when
// too many keys are waiting.
void DevSession::handleAuth(const QJsonObject &message)
{
	if (authenticated || authAsked) {
		ServiceLog::warning("session %d: second \"auth\" ignored", number);
		return;
	}
	authAsked = true;
	// The timer bounds the wait for the message, not for its answer. Left running, it could close
	// a session whose key the throttle still holds, or one the scenario wants left unanswered.
	authTimer->stop();
	if (backend.stallAuth) {
		ServiceLog::info("session %d: leaving \"auth\" unanswered as the scenario says", number);
		return;
	}
	// From here the server no longer takes this connection's place for a newer one. A session
	// stalled by the scenario returned above, so its place can still be taken once its grace is
	// over.
	if (link)
		link->setAuthAsked();
	const QHostAddress address = link ? link->peerAddress() : QHostAddress();
	server->keyThrottle().schedule(
		address, this, [this, message] { checkKey(message); },
		[this] {
			refuse("refused: too many keys waiting from its address",
			       QString::fromLatin1(kKeysWaitingText));
		});
}

// Checks the key first, then the languages, then asks for a place. A session refused for its
// languages therefore never takes a place or a worker that would have to be given back.
void DevSession::checkKey(const QJsonObject &message)
{
	// The connection may have closed, or begun to close, while the key waited. Admitting it then
	// could take a place after end() had run, and end() acts only once, so the place would stay
	// taken.
	if (socket->state() != QAbstractSocket::ConnectedState)
		return;
	const QHostAddress address = link ? link->peerAddress() : QHostAddress();
	if (!sameKey(JsonRead::stringOr(message, QStringLiteral("apiKey")), options.key)) {
		server->keyThrottle().recordWrongKey(address);
		refuse("key refused", QString::fromLatin1(kRefusedKeyText));
		return;
	}
	server->keyThrottle().recordRightKey(address);
	// Set in live mode only; a scenario accepts any languages.
	if (backend.engines) {
		const QString why = LivePipeline::refusal(
			*backend.engines, JsonRead::stringOr(message, QStringLiteral("sourceLanguage")),
			message.value(QLatin1String("targetLanguages")).toArray(),
			JsonRead::stringOr(message, QStringLiteral("captionMode"), QStringLiteral("translated")));
		if (!why.isEmpty()) {
			refuse("refused: languages the pipeline cannot serve", why);
			return;
		}
	}
	// In live mode this also fills in worker. From here on end() must run for the place to become
	// free again.
	if (!server->admit(this, &worker)) {
		refuse("refused: no free session", QString::fromLatin1(kBusyText).arg(options.maxSessions));
		return;
	}
	acceptAuth(message);
}

// Does not call end(): no caller holds a place yet, and the disconnection ends the session. The
// reason goes to the log, the text to the client, sent ahead of the close because the close frame
// carries none.
void DevSession::refuse(const char *reason, const QString &text)
{
	ServiceLog::info("session %d: %s", number, reason);
	QJsonObject refusal = typed("auth_error");
	refusal.insert(QStringLiteral("error"), text);
	Wire::sendJson(socket, refusal);
	closeFirmly(QWebSocketProtocol::CloseCodePolicyViolated, QString());
}

// Newer Qt keeps the connection, and reads from it, until the client answers
// the close; a client that never does is cut after a short grace.
void DevSession::closeFirmly(QWebSocketProtocol::CloseCode code, const QString &reason)
{
	socket->close(code, reason);
	// With the socket as context the timer is dropped if the socket is destroyed first, and the
	// lambda holds the socket, not the session.
	QTimer::singleShot(kCloseGraceMs, socket, [socket = socket] { socket->abort(); });
}

void DevSession::acceptAuth(const QJsonObject &message)
{
	authenticated = true;
	if (link)
		link->setAuthenticated();
	// Kept because a later "config_update" is read only for targets and caption mode; each
	// configure call gets this same source language.
	sourceLanguage = JsonRead::stringOr(message, QStringLiteral("sourceLanguage"));
	QJsonObject reply = typed("auth_ok");
	reply.insert(QStringLiteral("maxTargetLanguages"), options.maxTargetLanguages);
	reply.insert(QStringLiteral("limits"), QJsonObject());
	reply.insert(QStringLiteral("voiceProfile"), QJsonObject());
	if (backend.scenario) {
		// Inserted last, so a scenario member replaces a default of the same name, for example
		// maxTargetLanguages.
		const QJsonObject extra = backend.scenario->authOkMembers();
		for (auto member = extra.begin(); member != extra.end(); ++member)
			reply.insert(member.key(), member.value());
	}
	if (!options.recordPath.isEmpty())
		recorder = std::make_unique<UplinkRecorder>(options.recordPath);
	Wire::sendJson(socket, reply);
	ServiceLog::info("session %d: authenticated", number);

	// With a scenario, live stays null: uplink audio is then only counted and recorded, and config
	// updates are only logged.
	if (backend.scenario) {
		player = new ScenarioPlayer(socket, clips, *backend.scenario, this);
		player->start();
		return;
	}
	live = new LivePipeline(worker, backend.engines, number, this);
	// Connected before the first configuration, so that no result can be emitted unheard. The
	// "auth" message carries the same target and caption members as a "config_update" and serves
	// as the first one.
	connectLive();
	handleConfigUpdate(message);
}

// The pipeline's results go out as the cloud service sends them.
void DevSession::connectLive()
{
	connect(live, &LivePipeline::interim, this, [this](const QString &text) {
		QJsonObject message = typed("transcript_interim");
		message.insert(QStringLiteral("text"), text);
		Wire::sendJson(socket, message);
	});
	connect(live, &LivePipeline::finalText, this, [this](const QString &text, const QJsonObject &translations) {
		QJsonObject message = typed("transcript_final");
		message.insert(QStringLiteral("text"), text);
		message.insert(QStringLiteral("translations"), translations);
		Wire::sendJson(socket, message);
	});
	connect(live, &LivePipeline::caption, this,
		[this](const QString &language, const QString &text, double seconds, int clipId) {
			QJsonObject message = typed("caption");
			message.insert(QStringLiteral("language"), language);
			message.insert(QStringLiteral("text"), text);
			message.insert(QStringLiteral("duration"), seconds);
			message.insert(QStringLiteral("clipId"), clipId);
			Wire::sendJson(socket, message);
		});
	// Speech bypasses the JSON messages above: ClipSender writes its own start and end messages
	// and paces the audio between them.
	connect(live, &LivePipeline::speech, clips, &ClipSender::send);
}

// Each update replaces the whole setting: without "targetLanguages" the list becomes empty, and
// without "captionMode" the mode returns to "translated", whatever it was before.
void DevSession::handleConfigUpdate(const QJsonObject &message)
{
	const QJsonArray targets = message.value(QLatin1String("targetLanguages")).toArray();
	const QString mode = JsonRead::stringOr(message, QStringLiteral("captionMode"), QStringLiteral("translated"));
	QStringList codes;
	// The codes are for the log; the pipeline gets the complete target objects.
	for (const QJsonValue &target : targets)
		codes.append(JsonRead::stringOr(target.toObject(), QStringLiteral("code")));
	ServiceLog::info("session %d: targets [%s], captions %s", number, qUtf8Printable(codes.join(QLatin1Char(','))),
			 qUtf8Printable(mode));
	if (live)
		live->configure(sourceLanguage, targets, mode);
}

void DevSession::onBinary(const QByteArray &frame)
{
	// After end() the recorder is finished and the pipeline deleted, so late frames are dropped
	// and not counted.
	if (!authenticated || ended)
		return;
	uplinkBytes += frame.size();
	if (recorder)
		recorder->append(frame);
	if (live)
		live->feed(frame);
}

// Speech and messages for a client that does not read pile up in this
// process; past a size, or when nothing has moved for a while, the session is cut.
void DevSession::checkQueue()
{
	if (!link)
		return;
	// Unsent bytes can wait in two places: in the WebSocket's own buffer and in the link's queue
	// towards the client.
	const qint64 queued = socket->bytesToWrite() + link->queuedToClient();
	const qint64 taken = link->takenByClient();
	// The clock restarts when nothing waits or the client has taken anything since the last check.
	// With 300 bytes queued and taken at 5000 in two checks running, it keeps counting; at 5001 it
	// starts again.
	if (queued == 0 || taken != takenBefore) {
		takenBefore = taken;
		sinceTaken.start();
	}
	if (queued <= kMaxQueuedBytes && sinceTaken.elapsed() <= kMaxStalledMs)
		return;
	ServiceLog::warning("session %d: the client does not read: %lld bytes waiting, none taken for %lld ms; "
			    "session cut",
			    number, static_cast<long long>(queued), static_cast<long long>(sinceTaken.elapsed()));
	end();
	// Keeps the check from cutting the session a second time before it is deleted.
	queueTimer->stop();
	link->cut("the client does not read");
	socket->abort();
}

void DevSession::onDisconnected()
{
	ServiceLog::info("session %d: disconnected", number);
	end();
	// Deletion is deferred because this runs inside a signal of the socket, which the session
	// owns.
	deleteLater();
}

// Called from several paths, often twice for one session; the flag, set before anything else, lets
// only the first call act.
void DevSession::end()
{
	if (ended)
		return;
	ended = true;
	if (recorder)
		recorder->finish();
	if (authenticated)
		ServiceLog::info("session %d: %.1f s of uplink audio, %.1f s of speech sent", number,
				 uplinkBytes / kUplinkBytesPerSecond, clips->sentSeconds());
	// The pipeline works with the lent worker, so it must be gone before finished hands that
	// worker back to the pool for another session.
	if (live) {
		// Its recogniser's last results go nowhere.
		delete live;
		live = nullptr;
	}
	// Emitted for sessions never admitted too: the server then finds nothing to remove and gets no
	// worker. In scenario mode the worker is also null, but the place is freed.
	emit finished(this, worker);
	worker = nullptr;
}
