// SPDX-License-Identifier: GPL-2.0-or-later
// The link's health while the socket is open: control frames held to a rate
// (Qt answers every ping itself, so the answers are counted as what the socket
// writes beyond this client's own frames), and an uplink that the service
// stops taking noticed and dropped instead of piling up in the process.
#include "session/ws_client.h"

#include <QTimer>
#include <QWebSocket>

#include "session/client_log.h"
#include "session/uplink_wake.h"

namespace {

constexpr int kLinkCheckMs = 100;
constexpr int kControlWindowMs = 1000;
// The client never pings, so every pong is unsolicited; a server that keeps
// the connection alive pings once in many seconds. Over these in one window
// the peer is broken and the connection is dropped.
constexpr int kMaxPongsPerWindow = 50;
constexpr qint64 kMaxAnswerBytesPerWindow = 8 * 1024;
// Uplink frames wait in the socket up to this (about 2 s of audio); beyond it
// the audio stays in the ring, which drops the newest when it is full.
constexpr qint64 kMaxUplinkBacklogBytes = 64 * 1024;
// With uplink waiting and none of it taken for this long, the service has
// stopped reading: the connection is dropped and retried.
constexpr int kUplinkStallMs = 5000;

// The size on the wire of a masked frame from the client carrying PAYLOAD bytes.
qint64 clientFrameWireBytes(qint64 payload)
{
	constexpr qint64 kBaseHeader = 2;
	constexpr qint64 kMask = 4;
	constexpr qint64 kShortLengthLimit = 125;
	constexpr qint64 kMediumLengthLimit = 0xffff;
	const qint64 extended = payload <= kShortLengthLimit ? 0 : (payload <= kMediumLengthLimit ? 2 : 8);
	return kBaseHeader + extended + kMask + payload;
}

}

void WSClient::sendBinaryFrame(const QByteArray &payload)
{
	ownWireBytes += clientFrameWireBytes(payload.size());
	socket->sendBinaryMessage(payload);
}

void WSClient::sendTextFrame(const QString &text)
{
	const QByteArray utf8 = text.toUtf8();
	ownWireBytes += clientFrameWireBytes(utf8.size());
	socket->sendTextMessage(text);
}

void WSClient::startLinkWatch()
{
	ownWireBytes = 0;
	socketBytesWritten = 0;
	answerBytesAtWindow = 0;
	pongsInWindow = 0;
	controlWindow.start();
	uplinkProgress.start();
	linkWatch->start(kLinkCheckMs);
}

bool WSClient::uplinkBacklogFull() const
{
	return socket->bytesToWrite() >= kMaxUplinkBacklogBytes;
}

void WSClient::onSocketBytesWritten(qint64 bytes)
{
	socketBytesWritten += bytes;
	uplinkProgress.start();
	checkLink();
	// Audio left in the ring while the socket was full goes out as it drains,
	// on a turn of its own: this may run inside the uplink's own flush.
	if (socket->bytesToWrite() < kMaxUplinkBacklogBytes)
		uplinkWake->raise();
}

void WSClient::onPongReceived()
{
	++pongsInWindow;
	checkLink();
}

void WSClient::checkLink()
{
	const qint64 answerBytes = socketBytesWritten + socket->bytesToWrite() - ownWireBytes;
	if (controlWindow.elapsed() >= kControlWindowMs) {
		controlWindow.start();
		answerBytesAtWindow = answerBytes;
		pongsInWindow = 0;
	}
	if (pongsInWindow > kMaxPongsPerWindow || answerBytes - answerBytesAtWindow > kMaxAnswerBytesPerWindow) {
		kClientLog.warning("control frames from the service over %d pongs or %lld bytes of pings a second — "
				   "dropping the connection",
				   kMaxPongsPerWindow, static_cast<long long>(kMaxAnswerBytesPerWindow));
		dropConnection();
		return;
	}
	if (socket->bytesToWrite() == 0)
		uplinkProgress.start();
	if (currentState() != WsState::Connected || uplinkProgress.elapsed() < kUplinkStallMs)
		return;
	kClientLog.warning("the service took none of the uplink for %d ms — dropping the connection", kUplinkStallMs);
	dropConnection();
	// After the drop's state change, so that the reason stands on the dock's
	// status line through the back-off rather than being replaced by it.
	emit serviceStoppedReading(kUplinkStallMs / 1000);
}
