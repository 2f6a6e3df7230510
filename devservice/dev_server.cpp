// SPDX-License-Identifier: GPL-2.0-or-later
#include "dev_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include "dev_session.h"
#include "service_log.h"
#include "speech_recognizer.h"
#include "translator.h"

namespace {

// Serves one loopback port in two stages: plain TCP connections are taken first, so that an
// opening can be refused or left hanging before any WebSocket handshake, and the others are passed
// to a QWebSocketServer that does not listen itself. Each upgraded connection on the session path
// becomes a DevSession. In live mode recognisers circulate: start() puts one in the idle list, a
// session borrows it, and the session's finished signal brings it back.
constexpr const char *kServerName = "parlanta-devservice";
constexpr const char *kRefusal = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr const char *kLiveTargets[] = {"es", "ca"};

}

DevServer::DevServer(const ServiceOptions &options, QObject *parent)
	: QObject(parent), options(options), tcpServer(new QTcpServer(this)),
	  wsServer(new QWebSocketServer(QString::fromLatin1(kServerName), QWebSocketServer::NonSecureMode, this))
{
	connect(tcpServer, &QTcpServer::newConnection, this, &DevServer::onTcpConnection);
	connect(wsServer, &QWebSocketServer::newConnection, this, &DevServer::onWebSocket);
}

// Left to ~QObject, the sessions would outlive options, scenario and idleRecognizers, which they
// or their finished signal still refer to.
DevServer::~DevServer()
{
	// Sessions give their recogniser back as they end: end them while this object is whole.
	qDeleteAll(findChildren<DevSession *>(Qt::FindDirectChildrenOnly));
}

bool DevServer::start(QString *error)
{
	scenarioMode = !options.scenarioPath.isEmpty();
	if (scenarioMode) {
		if (!scenario.load(options.scenarioPath, error))
			return false;
		ServiceLog::info("scenario %s: %lld events", qUtf8Printable(options.scenarioPath),
				 static_cast<long long>(scenario.events().size()));
	} else if (!prepareLive(error)) {
		return false;
	}
	// Listening comes last, so no connection can arrive before the mode is set and its parts are
	// loaded.
	if (!tcpServer->listen(QHostAddress::LocalHost, options.port)) {
		*error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
				 .arg(options.port)
				 .arg(tcpServer->errorString());
		return false;
	}
	return true;
}

// With port 0 in the options the system picks one, so the listening socket is asked and not the
// options.
quint16 DevServer::port() const
{
	return tcpServer->serverPort();
}

bool DevServer::prepareLive(QString *error)
{
	auto *recognizer = new SpeechRecognizer(options.modelDir, this);
	if (!recognizer->isReady()) {
		*error = QStringLiteral("no speech recognition");
		return false;
	}
	idleRecognizers.append(recognizer);
	for (const char *target : kLiveTargets) {
		const QString pair = Translator::pairFor(QStringLiteral("en"), QString::fromLatin1(target));
		auto *translator = new Translator(pair, this);
		QString why;
		if (!translator->start(&why))
			ServiceLog::warning("translator %s unusable (%s): its captions carry the recognised text",
					    qUtf8Printable(pair), qUtf8Printable(why));
		// Inserted even when it did not start: a missing translator does not stop the service.
		translators.insert(pair, translator);
	}
	ServiceLog::info("live pipeline ready");
	return true;
}

void DevServer::onTcpConnection()
{
	while (QTcpSocket *socket = tcpServer->nextPendingConnection()) {
		// Counts every connection from 0, refused and stalled ones too, so the scenario's
		// handshakes go by order of arrival.
		const int index = connections++;
		const Scenario::Handshake handshake = scenarioMode ? scenario.handshakeFor(index)
								   : Scenario::Handshake::Accept;
		switch (handshake) {
		case Scenario::Handshake::Refuse:
			ServiceLog::info("connection %d refused as the scenario says", index);
			socket->write(kRefusal);
			// disconnectFromHost() still sends what is buffered, so the refusal goes out before
			// the close.
			socket->disconnectFromHost();
			connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
			break;
		case Scenario::Handshake::Stall:
			// Held open and never answered, until the peer gives up.
			ServiceLog::info("connection %d: opening left unanswered as the scenario says", index);
			socket->setParent(this);
			// Reading and discarding keeps the buffer from growing while the peer waits.
			connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
			connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
			break;
		case Scenario::Handshake::StallAuth:
		case Scenario::Handshake::Accept:
			// The upgrade hands back a new QWebSocket object, so the peer's port carries the stall
			// choice over to onWebSocket(). An entry left by an upgrade that never became a
			// session is overwritten when its port comes back.
			stallAuthByPeerPort.insert(socket->peerPort(), handshake == Scenario::Handshake::StallAuth);
			wsServer->handleConnection(socket);
			break;
		}
	}
}

void DevServer::onWebSocket()
{
	while (QWebSocket *socket = wsServer->nextPendingConnection()) {
		const QString path = socket->requestUrl().path();
		if (path != QLatin1String(ServiceOptions::kPath)) {
			ServiceLog::warning("connection to %s closed: the session path is %s", qUtf8Printable(path),
					    ServiceOptions::kPath);
			socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
			connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
			continue;
		}
		DevSession::Backend backend;
		backend.stallAuth = stallAuthByPeerPort.take(socket->peerPort());
		if (scenarioMode) {
			backend.scenario = &scenario;
		} else {
			backend.recognizer = borrowRecognizer();
			backend.translators = translators;
		}
		auto *session = new DevSession(socket, options, backend, ++sessions, this);
		connect(session, &DevSession::finished, this, &DevServer::returnRecognizer);
	}
}

// The list grows to the highest number of sessions held at once: with three together, two more
// recognisers are loaded beside the first, and all three are idle afterwards.
SpeechRecognizer *DevServer::borrowRecognizer()
{
	if (!idleRecognizers.isEmpty())
		return idleRecognizers.takeLast();
	// A second session at once is rare: its model is loaded now, once.
	ServiceLog::info("loading another recogniser for a concurrent session");
	return new SpeechRecognizer(options.modelDir, this);
}

void DevServer::returnRecognizer(SpeechRecognizer *recognizer)
{
	if (!recognizer)
		return;
	// Disconnecting first means that nothing reset() may emit reaches the session that has ended,
	// and the next borrower starts without old receivers.
	recognizer->disconnect();
	recognizer->reset();
	idleRecognizers.append(recognizer);
}
