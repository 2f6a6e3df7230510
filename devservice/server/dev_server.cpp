// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/dev_server.h"

#include <algorithm>

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <sys/resource.h>

#include "server/client_link.h"
#include "server/dev_session.h"
#include "common/service_log.h"
#include "pipeline/live_engines.h"

namespace {

constexpr const char *kServerName = "parlanta-devservice";
constexpr const char *kRefusal = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// Files kept free beyond what the service holds at start: the speech
// processes of each session (espeak-ng, three pipes a clip) and the rest.
constexpr int kSpareDescriptors = 32;
constexpr int kDescriptorsPerSession = 16;
// When accepting fails anyway (no file left), listening rests this long
// instead of being woken again at once by the connection still waiting.
constexpr int kAcceptPauseMs = 200;
// A connection's grace, from its acceptance, in which it cannot be closed to
// make room: to finish its opening and send "auth". A client's opening is
// sent with its connection and waits in the system until it is accepted, so
// one that has sent nothing yet gets a shorter grace.
constexpr qint64 kGraceMs = 1000;
constexpr qint64 kSilentGraceMs = 250;
// Connections the system holds for the listening socket until they are
// accepted, with what they sent: one that overflowed it would have its opening
// resent only after a while, too late for its grace.
constexpr int kListenBacklog = 1024;
// Connections accepted and not yet given a place, each holding a file.
constexpr int kMaxWaitingConnections = 8;

qint64 graceLeftMs(const ClientLink *link)
{
	return (link->hasSpoken() ? kGraceMs : kSilentGraceMs) - link->ageMs();
}

// A place that may be taken for a newer connection.
bool mayMakeWay(const ClientLink *link)
{
	return !link->isAuthenticated() && !link->hasAskedAuth() && graceLeftMs(link) <= 0;
}

int openDescriptors()
{
	return static_cast<int>(
		QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

int fileLimit()
{
	rlimit limit{};
	if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
		return 1 << 20;
	return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
}

}

DevServer::DevServer(const ServiceOptions &options, const ModelCatalogue &catalogue, QObject *parent)
	: QObject(parent), options(options), catalogue(catalogue), tcpServer(new QTcpServer(this)),
	  wsServer(new QWebSocketServer(QString::fromLatin1(kServerName), QWebSocketServer::NonSecureMode, this)),
	  acceptPause(new QTimer(this)), roomWait(new QTimer(this))
{
	tcpServer->setMaxPendingConnections(kMaxWaitingConnections);
	tcpServer->setListenBacklogSize(kListenBacklog);
	roomWait->setSingleShot(true);
	connect(roomWait, &QTimer::timeout, this, &DevServer::onTcpConnection);
	wsServer->setHandshakeTimeout(ClientLink::kOpeningTimeoutMs);
	wsServer->setMaxPendingConnections(options.maxConnections);
	acceptPause->setSingleShot(true);
	acceptPause->setInterval(kAcceptPauseMs);
	connect(acceptPause, &QTimer::timeout, tcpServer, &QTcpServer::resumeAccepting);
	connect(tcpServer, &QTcpServer::newConnection, this, &DevServer::onTcpConnection);
	connect(tcpServer, &QTcpServer::acceptError, this, &DevServer::onAcceptError);
	connect(wsServer, &QWebSocketServer::newConnection, this, &DevServer::onWebSocket);
}

DevServer::~DevServer()
{
	// Sessions give their worker back as they end: end them while this object is whole.
	const QList<DevSession *> open = findChildren<DevSession *>(Qt::FindDirectChildrenOnly);
	qDeleteAll(open);
}

bool DevServer::start(QString *error)
{
	scenarioMode = !options.scenarioPath.isEmpty();
	if (scenarioMode) {
		if (!scenario.load(options.scenarioPath, error))
			return false;
		ServiceLog::info("scenario %s: %lld events", qUtf8Printable(options.scenarioPath),
				 static_cast<long long>(scenario.events().size()));
	} else {
		engines = new LiveEngines(catalogue, options.maxSessions, this);
		if (!engines->prepare(error))
			return false;
	}
	boundConnections();
	if (maxConnections <= options.maxSessions) {
		*error =
			QStringLiteral(
				"the open-file limit (%1) leaves room for %2 connections, not more than the %3 sessions")
				.arg(fileLimit())
				.arg(maxConnections)
				.arg(options.maxSessions);
		return false;
	}
	if (!tcpServer->listen(QHostAddress::LocalHost, options.port)) {
		*error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
				 .arg(options.port)
				 .arg(tcpServer->errorString());
		return false;
	}
	return true;
}

quint16 DevServer::port() const
{
	return tcpServer->serverPort();
}

// Every connection holds files; the bound keeps them below the limit, so that
// accepting never fails for want of one.
void DevServer::boundConnections()
{
	const int free =
		fileLimit() - openDescriptors() - kSpareDescriptors - options.maxSessions * kDescriptorsPerSession;
	maxConnections = std::min(options.maxConnections, std::max(0, free / ClientLink::kDescriptors));
	ServiceLog::info("at most %d open connections and %d sessions", maxConnections, options.maxSessions);
}

void DevServer::onTcpConnection()
{
	while (tcpServer->hasPendingConnections()) {
		if (links.size() >= maxConnections && !makeRoom()) {
			if (const qint64 waitMs = msUntilRoom(); waitMs >= 0) {
				// The newest waits; the system holds the ones behind it.
				roomWait->start(static_cast<int>(std::max<qint64>(waitMs, 1)));
				return;
			}
			QTcpSocket *socket = tcpServer->nextPendingConnection();
			ServiceLog::warning("connection refused: all %d connections are authenticated sessions",
					    maxConnections);
			socket->abort();
			socket->deleteLater();
			continue;
		}
		QTcpSocket *socket = tcpServer->nextPendingConnection();
		const int index = connections++;
		auto *link = new ClientLink(socket, index, this);
		links.append(link);
		connect(link, &ClientLink::finished, this, &DevServer::onLinkFinished);
		const Scenario::Handshake handshake = scenarioMode ? scenario.handshakeFor(index)
								   : Scenario::Handshake::Accept;
		switch (handshake) {
		case Scenario::Handshake::Refuse:
			ServiceLog::info("connection %d refused as the scenario says", index);
			link->refuse(kRefusal);
			break;
		case Scenario::Handshake::Stall:
			ServiceLog::info("connection %d: opening left unanswered as the scenario says", index);
			link->stall();
			break;
		case Scenario::Handshake::StallAuth:
		case Scenario::Handshake::Accept:
			stallAuthByLink.insert(link, handshake == Scenario::Handshake::StallAuth);
			connect(link, &ClientLink::openingReady, wsServer, &QWebSocketServer::handleConnection);
			break;
		}
	}
}

// The oldest connection that has not sent "auth" makes way for the new one,
// once its grace is over.
bool DevServer::makeRoom()
{
	const auto oldest = std::find_if(links.cbegin(), links.cend(), mayMakeWay);
	if (oldest == links.cend())
		return false;
	ClientLink *link = *oldest;
	links.removeOne(link);
	link->cut("closed to make room for a newer connection");
	return true;
}

// How long until a place may make way, or -1 when every place is an
// authenticated session. A key waiting for its answer frees its place soon.
qint64 DevServer::msUntilRoom() const
{
	constexpr qint64 kAnswerWaitMs = 250;
	qint64 soonest = -1;
	for (const ClientLink *link : links) {
		if (link->isAuthenticated())
			continue;
		const qint64 wait = link->hasAskedAuth() ? kAnswerWaitMs : std::max<qint64>(graceLeftMs(link), 0);
		soonest = soonest < 0 ? wait : std::min(soonest, wait);
	}
	return soonest;
}

void DevServer::onAcceptError()
{
	if (acceptPause->isActive())
		return;
	ServiceLog::warning("cannot accept a connection (%s): listening rests for %d ms",
			    qUtf8Printable(tcpServer->errorString()), kAcceptPauseMs);
	tcpServer->pauseAccepting();
	makeRoom();
	acceptPause->start();
}

void DevServer::onLinkFinished(ClientLink *link)
{
	links.removeOne(link);
	stallAuthByLink.remove(link);
	// A place is free for a connection waiting for one.
	if (tcpServer->hasPendingConnections())
		roomWait->start(0);
}

void DevServer::onWebSocket()
{
	while (QWebSocket *socket = wsServer->nextPendingConnection()) {
		const int number = ClientLink::linkOf(socket->request().rawHeader(ClientLink::kLinkHeader));
		const auto owner = std::find_if(links.cbegin(), links.cend(),
						[number](const ClientLink *link) { return link->number() == number; });
		ClientLink *link = owner == links.cend() ? nullptr : *owner;
		const QString path = socket->requestUrl().path();
		if (!link || path != QLatin1String(ServiceOptions::kPath)) {
			ServiceLog::warning("connection to %s closed: the session path is %s", qUtf8Printable(path),
					    ServiceOptions::kPath);
			socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
			connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
			continue;
		}
		DevSession::Backend backend;
		backend.stallAuth = stallAuthByLink.take(link);
		if (scenarioMode)
			backend.scenario = &scenario;
		else
			backend.engines = engines;
		auto *session = new DevSession(socket, link, this, backend, ++sessions, this);
		connect(session, &DevSession::finished, this, &DevServer::onSessionFinished);
	}
}

bool DevServer::admit(DevSession *session, SpeechWorker **worker)
{
	if (admitted.size() >= options.maxSessions)
		return false;
	admitted.append(session);
	if (scenarioMode)
		return true;
	*worker = engines->lend();
	return true;
}

void DevServer::onSessionFinished(DevSession *session, SpeechWorker *worker)
{
	admitted.removeOne(session);
	if (worker)
		engines->giveBack(worker);
}
