// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/t5_worker.h"

#include <utility>

#include "translation/t5_model.h"

T5Worker::T5Worker(std::shared_ptr<const T5Model> model, Answered answered)
	: QObject(nullptr), model(std::move(model)), answered(std::move(answered))
{
}

void T5Worker::enqueue(int session, quint64 job, const QString &prompt)
{
	waiting[session].append(Job{job, prompt});
	scheduleNext();
}

void T5Worker::dropSession(int session)
{
	waiting.remove(session);
}

// One prompt per turn of the thread's event loop: what arrives meanwhile is
// queued before the next choice, so that every session gets its turn.
void T5Worker::scheduleNext()
{
	if (scheduled || waiting.isEmpty())
		return;
	scheduled = true;
	QMetaObject::invokeMethod(this, &T5Worker::runNext, Qt::QueuedConnection);
}

int T5Worker::nextSession() const
{
	const auto after = waiting.upperBound(lastSession);
	return after != waiting.cend() ? after.key() : waiting.firstKey();
}

void T5Worker::runNext()
{
	scheduled = false;
	if (waiting.isEmpty())
		return;
	lastSession = nextSession();
	QList<Job> &queue = waiting[lastSession];
	const Job job = queue.takeFirst();
	if (queue.isEmpty())
		waiting.remove(lastSession);
	answered(job.id, model->generate(job.prompt));
	scheduleNext();
}
