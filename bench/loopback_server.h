// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include <QObject>
#include <QUrl>
#include <QWebSocketServer>

class QWebSocket;

// The service's stand-in for the benchmarks, on 127.0.0.1 in a thread of its
// own: it accepts every "auth" with "auth_ok" and counts the uplink bytes,
// reporting each frame's arrival to the observer in its own thread.
class LoopbackServer : public QObject {
	Q_OBJECT

public:
	using Clock = std::chrono::steady_clock;
	using FrameObserver = std::function<void(int64_t totalBytes, Clock::time_point arrival)>;

	LoopbackServer();

	// Listens, from the server's thread; returns the endpoint's URL.
	Q_INVOKABLE QUrl start();
	int64_t receivedBytes() const { return received.load(std::memory_order_acquire); }
	void setFrameObserver(FrameObserver observer);

private:
	void onNewConnection();

	QWebSocketServer *server = nullptr;
	std::atomic<int64_t> received{0};
	std::mutex observerMutex;
	FrameObserver frameObserver;
};
