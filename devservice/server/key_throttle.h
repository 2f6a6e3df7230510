// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <deque>
#include <functional>

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>

// Slows the checking of keys from an address that keeps sending wrong ones:
// after a few wrong keys, the keys from that address (right or wrong) are
// checked one at a time, at most one per interval, in the order they came,
// until the address has been quiet for a while. The check itself stays quick
// and constant-time; only its turn waits. A key whose connection has gone
// gives its turn to the next, and only a few keys may wait at once, so that a
// right key is answered well within the plug-in's wait for an answer however
// many wrong ones came before it: a key beyond those takes the place of the
// one that has waited longest, which is refused.
class KeyThrottle : public QObject {
public:
	static constexpr int kFreeWrongKeys = 3;
	static constexpr int kIntervalMs = 1000;
	static constexpr int kForgetMs = 60000;
	static constexpr int kMaxWaitingKeys = 5;

	KeyThrottle() { clock.start(); }

	// Runs check now or at the address's next turn, unless context is gone by
	// then; runs refuse instead when newer keys push it out of the waiting ones.
	void schedule(const QHostAddress &address, QObject *context, std::function<void()> check,
		      std::function<void()> refuse);
	void recordWrongKey(const QHostAddress &address);
	void recordRightKey(const QHostAddress &address);

private:
	struct Waiting {
		QPointer<QObject> context;
		std::function<void()> check;
		std::function<void()> refuse;
	};
	struct Entry {
		int wrongKeys = 0;
		qint64 lastWrongMs = 0;
		qint64 nextTurnMs = 0;
		bool turnArmed = false;
		std::deque<Waiting> waiting;
	};

	void takeTurn(const QHostAddress &address);
	void armTurn(const QHostAddress &address, Entry &entry, qint64 now);
	static void dropGone(Entry &entry);
	void forgetQuietAddresses(qint64 now);

	QElapsedTimer clock;
	QHash<QHostAddress, Entry> entries;
};
