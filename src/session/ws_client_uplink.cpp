// SPDX-License-Identifier: GPL-2.0-or-later
// The uplink: the audio thread queues 16 kHz PCM and wakes the client thread,
// which drains it in frames of at most 10 ms while the session is
// authenticated. A block is sent as soon as it is queued, and the thread
// sleeps while no audio comes.
#include "session/ws_client.h"

#include <QWebSocket>

#include "session/audio_ring_buffer.h"
#include "session/client_log.h"
#include "session/uplink_wake.h"

namespace {

constexpr size_t kMaxUplinkFrameBytes = 320; // 160 samples, 10 ms at 16 kHz

}

void WSClient::enqueueAudio(const short *samples, size_t count)
{
	const size_t bytes = count * sizeof(short);
	if (bytes == 0)
		return;
	const size_t stored = uplinkRing->write(samples, bytes);
	if (stored < bytes) {
		// Counted here, logged by the client thread: this path must not log.
		uplinkOfferedBytes.fetch_add(bytes, std::memory_order_relaxed);
		uplinkDroppedBytes.fetch_add(bytes - stored, std::memory_order_release);
	}
	// After the write, so that the woken thread finds the block; a drop wakes
	// it too, to log the drop.
	uplinkWake->raise();
}

void WSClient::logUplinkDrops()
{
	const uint64_t dropped = uplinkDroppedBytes.exchange(0, std::memory_order_acquire);
	if (dropped == 0)
		return;
	// A drop that races this line may have its two figures split across two lines.
	const uint64_t offered = uplinkOfferedBytes.exchange(0, std::memory_order_relaxed);
	kClientLog.debug("ring buffer full, dropped %zu of %zu bytes", static_cast<size_t>(dropped),
			 static_cast<size_t>(offered));
}

void WSClient::discardQueuedAudio()
{
	uplinkRing->discard();
	logUplinkDrops();
}

void WSClient::onUplinkWake()
{
	if (currentState() != WsState::Connected)
		return;
	logUplinkDrops();
	char frame[kMaxUplinkFrameBytes];
	// A service that takes the uplink slowly leaves the audio in the ring,
	// which is bounded, rather than in the socket. Handed to the system now,
	// in one write, rather than on a further turn of the event loop for the
	// socket's write notification; what the system took makes room for more.
	while (uplinkRing->available() > 0 && !uplinkBacklogFull()) {
		while (!uplinkBacklogFull()) {
			const size_t size = uplinkRing->read(frame, sizeof(frame));
			if (size == 0)
				break;
			sendBinaryFrame(QByteArray(frame, static_cast<qsizetype>(size)));
		}
		socket->flush();
	}
}
