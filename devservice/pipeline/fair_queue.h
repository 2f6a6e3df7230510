// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QList>
#include <QMap>
#include <QObject>

// Work for one shared engine from many sessions, one job at a time, the
// sessions served in turn: a session that asks much waits behind itself, not
// in front of the others. Lives on one thread; a job reports its end by
// calling the function it is given (on this object's thread).
class FairQueue : public QObject {
	Q_OBJECT

public:
	using Finished = std::function<void()>;
	using Job = std::function<void(Finished finished)>;

	explicit FairQueue(QObject *parent = nullptr);

	void submit(int session, Job job);
	// Drops what a session still has waiting (its job in progress runs to its end).
	void forget(int session);
	int waiting() const;

private:
	void next();

	QMap<int, QList<Job>> queues; // by session
	QList<int> turns;             // sessions with work, in the order they asked
	QMap<int, qint64> lastServed; // by session: when it was last served, counted in jobs
	qint64 served = 0;
	bool busy = false;
};
