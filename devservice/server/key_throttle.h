// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>

class QObject;

// Slows the checking of keys from an address that keeps sending wrong ones:
// after a few wrong keys, the keys from that address (right or wrong) are
// checked one at a time, at most one per interval, until a right key arrives
// or the address has been quiet for a while. The check itself stays quick and
// constant-time; only its turn waits.
class KeyThrottle {
public:
	static constexpr int kFreeWrongKeys = 3;
	static constexpr int kIntervalMs = 1000;
	static constexpr int kForgetMs = 60000;

	KeyThrottle() { clock.start(); }

	// Runs check now or at the address's next turn; dropped if context is gone by then.
	void schedule(const QHostAddress &address, QObject *context, std::function<void()> check);
	void recordWrongKey(const QHostAddress &address);
	void recordRightKey(const QHostAddress &address);

private:
	struct Entry {
		int wrongKeys = 0;
		qint64 lastWrongMs = 0;
		qint64 nextTurnMs = 0;
	};

	void forgetQuietAddresses(qint64 now);

	QElapsedTimer clock;
	QHash<QHostAddress, Entry> entries;
};
