// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/client_link.h"

#include <QTcpSocket>
#include <QTimer>

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/service_log.h"

namespace {

// What is taken from the pair ahead of the client: enough for a burst of
// speech, little enough that the rest waits where the session can see it.
constexpr qint64 kMaxRelayedAhead = 256 * 1024;
// What is taken from the client ahead of the service, the other way.
constexpr qint64 kMaxRelayedToService = 256 * 1024;
constexpr int kOpcodeClose = 0x8;
// A client that does not take the last bytes of a closed connection loses them.
constexpr int kLingerMs = 2000;

QByteArray closeFrame(quint16 code, const char *reason)
{
	const QByteArray text(reason);
	QByteArray frame;
	frame.append(char(0x80 | kOpcodeClose));
	frame.append(char(2 + text.size()));
	frame.append(char(code >> 8));
	frame.append(char(code & 0xff));
	return frame + text;
}

QTcpSocket *socketOn(int descriptor, QObject *parent)
{
	auto *socket = new QTcpSocket(parent);
	if (!socket->setSocketDescriptor(descriptor)) {
		::close(descriptor);
		delete socket;
		return nullptr;
	}
	return socket;
}

}

ClientLink::ClientLink(QTcpSocket *client, int number, QObject *parent)
	: QObject(parent), client(client), openingTimer(new QTimer(this)), address(client->peerAddress()),
	  linkNumber(number)
{
	age.start();
	client->setParent(this);
	client->setReadBufferSize(kMaxRelayedToService);
	guard.setLimits(kMaxFrameBeforeAuth, kMaxMessageBeforeAuth);
	openingTimer->setSingleShot(true);
	connect(openingTimer, &QTimer::timeout, this, &ClientLink::onOpeningTimeout);
	openingTimer->start(kOpeningTimeoutMs);
	connect(client, &QTcpSocket::readyRead, this, &ClientLink::onClientBytes);
	connect(client, &QTcpSocket::bytesWritten, this, [this](qint64 bytes) {
		written += bytes;
		onServiceBytes();
	});
	connect(client, &QTcpSocket::disconnected, this, &ClientLink::finish);
	// A connection that waited for its place has its opening read already:
	// no further notice comes for it.
	if (client->bytesAvailable() > 0)
		QMetaObject::invokeMethod(this, &ClientLink::onClientBytes, Qt::QueuedConnection);
}

ClientLink::~ClientLink()
{
	if (client)
		client->disconnect(this);
	if (relay)
		relay->disconnect(this);
}

QTcpSocket *ClientLink::openPair()
{
	int pair[2];
	if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
		return nullptr;
	relay = socketOn(pair[0], this);
	QTcpSocket *inner = socketOn(pair[1], nullptr);
	if (!relay || !inner) {
		delete inner;
		return nullptr;
	}
	connect(relay, &QTcpSocket::readyRead, this, &ClientLink::onServiceBytes);
	connect(relay, &QTcpSocket::bytesWritten, this, &ClientLink::onClientBytes);
	connect(relay, &QTcpSocket::disconnected, this, [this] {
		// What the service wrote last (a close frame) still goes out first.
		onServiceBytes();
		closeClient();
	});
	return inner;
}

void ClientLink::refuse(const QByteArray &answer)
{
	openingTimer->stop();
	client->write(answer);
	closeClient();
}

void ClientLink::stall()
{
	// Held open and never answered, until the peer gives up or a newer connection needs the room.
	stalled = true;
	openingTimer->stop();
}

void ClientLink::setAuthenticated()
{
	authenticated = true;
	guard.setLimits(kMaxFrameAfterAuth, kMaxMessageAfterAuth);
	guard.setAuthenticated();
}

// What the kernel has sent but the client has not acknowledged counts as
// waiting too: a client that stops reading first fills the kernel's buffers,
// several megabytes on the loopback, where Qt's counts do not see it.
qint64 ClientLink::unacknowledged() const
{
	int bytes = 0;
	if (::ioctl(static_cast<int>(client->socketDescriptor()), SIOCOUTQ, &bytes) != 0)
		return 0;
	return bytes;
}

qint64 ClientLink::queuedToClient() const
{
	return client->bytesToWrite() + unacknowledged() + (relay ? relay->bytesAvailable() : 0);
}

qint64 ClientLink::takenByClient() const
{
	return written - unacknowledged();
}

void ClientLink::onClientBytes()
{
	if (done)
		return;
	if (stalled || refused) {
		client->readAll();
		return;
	}
	// Read only as fast as the service takes it: what a client sends faster
	// waits in the system's buffers, not in this process.
	while (!done && !refused && client->bytesAvailable() > 0) {
		const qint64 room = kMaxRelayedToService - (relay ? relay->bytesToWrite() : 0);
		if (room <= 0)
			return;
		if (!takeClientBytes(client->read(room)))
			return;
	}
}

bool ClientLink::takeClientBytes(const QByteArray &bytes)
{
	spoken = spoken || !bytes.isEmpty();
	const FrameGuard::Verdict verdict = guard.feed(bytes);
	if (!verdict.ok) {
		refuseStream(verdict);
		return false;
	}
	if (openingRelayed) {
		relay->write(bytes);
		return true;
	}
	opening.append(bytes);
	const qsizetype end = opening.indexOf("\r\n\r\n");
	if (end < 0)
		return true;
	if (opening.toLower().contains(QByteArray(kLinkHeader).toLower() + ':')) {
		cut("its opening names a link");
		return false;
	}
	// The pair is made only now, so that a connection that never finishes its
	// opening holds one file, not three.
	QTcpSocket *inner = openPair();
	if (!inner) {
		cut("no socket pair for it");
		return false;
	}
	// Qt's server sees the pair, not the client: the header names the link it came through.
	opening.insert(end + 2, QByteArray(kLinkHeader) + ": " + QByteArray::number(linkNumber) + "\r\n");
	relay->write(opening);
	opening.clear();
	openingRelayed = true;
	emit openingReady(inner);
	return true;
}

int ClientLink::linkOf(const QByteArray &headerValue)
{
	bool ok = false;
	const int number = headerValue.toInt(&ok);
	return ok ? number : -1;
}

void ClientLink::onServiceBytes()
{
	if (!relay || done)
		return;
	while (client->bytesToWrite() < kMaxRelayedAhead && relay->bytesAvailable() > 0) {
		if (openingTimer->isActive())
			openingTimer->stop();
		client->write(relay->read(kMaxRelayedAhead - client->bytesToWrite()));
	}
}

void ClientLink::onOpeningTimeout()
{
	cut("no WebSocket opening in time");
}

void ClientLink::refuseStream(const FrameGuard::Verdict &verdict)
{
	ServiceLog::warning("connection %d from %s: %s, closed", linkNumber, qUtf8Printable(address.toString()),
			    verdict.reason);
	// The service's side of the stream ends here: nothing more of it goes out.
	refused = true;
	if (relay) {
		relay->disconnect(this);
		relay->abort();
	}
	if (verdict.closeCode == 0) {
		closeClient();
		return;
	}
	// The close frame goes out and the sending side is shut, while what the
	// client still sends is read and dropped: closing with unread bytes would
	// reset the connection and lose the close frame on the way.
	client->write(closeFrame(verdict.closeCode, verdict.reason));
	connect(client, &QTcpSocket::bytesWritten, this, [this] {
		if (client->bytesToWrite() == 0)
			::shutdown(static_cast<int>(client->socketDescriptor()), SHUT_WR);
	});
	QTimer::singleShot(kLingerMs, client, &QTcpSocket::abort);
}

void ClientLink::closeClient()
{
	client->disconnectFromHost();
	if (client->state() != QAbstractSocket::UnconnectedState)
		QTimer::singleShot(kLingerMs, client, &QTcpSocket::abort);
}

void ClientLink::cut(const char *why)
{
	ServiceLog::warning("connection %d from %s: %s, cut", linkNumber, qUtf8Printable(address.toString()), why);
	if (relay)
		relay->abort();
	client->abort();
	finish();
}

void ClientLink::finish()
{
	if (done)
		return;
	done = true;
	openingTimer->stop();
	if (relay)
		relay->abort();
	emit finished(this);
	deleteLater();
}
