// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/fair_queue.h"

#include <QPointer>

FairQueue::FairQueue(QObject *parent) : QObject(parent) {}

void FairQueue::submit(int session, Job job)
{
	QList<Job> &queue = queues[session];
	queue.append(std::move(job));
	if (queue.size() == 1)
		turns.append(session);
	if (!busy)
		next();
}

void FairQueue::forget(int session)
{
	queues.remove(session);
	turns.removeAll(session);
	lastServed.remove(session);
}

int FairQueue::waiting() const
{
	int count = 0;
	for (const QList<Job> &queue : queues)
		count += static_cast<int>(queue.size());
	return count;
}

void FairQueue::next()
{
	if (turns.isEmpty()) {
		busy = false;
		return;
	}
	// The session served longest ago (or never) goes next; among equals, the one that asked first.
	qsizetype pick = 0;
	for (qsizetype i = 1; i < turns.size(); ++i)
		if (lastServed.value(turns.at(i), -1) < lastServed.value(turns.at(pick), -1))
			pick = i;
	const int session = turns.takeAt(pick);
	lastServed.insert(session, ++served);
	QList<Job> &queue = queues[session];
	Job job = queue.takeFirst();
	if (queue.isEmpty())
		queues.remove(session);
	else
		turns.append(session);
	busy = true;
	QPointer<FairQueue> self(this);
	job([self] {
		if (!self)
			return;
		// Later, so that a job that ends at once does not run the next one inside itself.
		QMetaObject::invokeMethod(self, &FairQueue::next, Qt::QueuedConnection);
	});
}
