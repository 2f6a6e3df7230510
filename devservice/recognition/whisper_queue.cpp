// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/whisper_queue.h"

#include <QMutexLocker>
#include <QThread>

#include "recognition/whisper_model.h"

// Runs the waiting jobs on the queue's thread, one at a time, each call until none waits.
class WhisperQueue::Worker : public QObject {
public:
	explicit Worker(WhisperQueue *queue) : queue(queue) {}

	void drain()
	{
		Job job;
		for (;;) {
			Ort::RunOptions run;
			if (!queue->takeNext(&job, &run))
				return;
			// A guess told to stop fails on purpose: onnxruntime need not say so in the log.
			if (!job.final)
				run.SetRunLogSeverityLevel(ORT_LOGGING_LEVEL_FATAL);
			QString error;
			const QString text = queue->whisper->transcribe(job.samples, job.language, run, &error);
			const bool stopped = queue->finished(job);
			job.done(stopped ? QString() : text, stopped ? QString() : error);
		}
	}

private:
	WhisperQueue *queue;
};

WhisperQueue::WhisperQueue(std::unique_ptr<const WhisperModel> model, QObject *parent)
	: QObject(parent), whisper(std::move(model)), thread(new QThread(this)), worker(new Worker(this))
{
	thread->setObjectName(QStringLiteral("whisper"));
	worker->moveToThread(thread);
	thread->start();
}

WhisperQueue::~WhisperQueue()
{
	{
		const QMutexLocker locker(&lock);
		waiting.clear();
	}
	thread->quit();
	thread->wait();
	delete worker;
}

void WhisperQueue::submit(quintptr session, bool final, std::vector<float> samples, int64_t language, Done done)
{
	{
		const QMutexLocker locker(&lock);
		Waiting &queue = waiting[session];
		Job job{final, std::move(samples), language, std::move(done)};
		// An utterance's end makes its interim guess stale; a newer guess does too.
		queue.interim.reset();
		if (final && guessInProgress && !guessStopped) {
			guessStopped = true;
			guessInProgress->SetTerminate();
		}
		if (final)
			queue.finals.push_back(std::move(job));
		else
			queue.interim = std::make_unique<Job>(std::move(job));
	}
	QMetaObject::invokeMethod(worker, &Worker::drain, Qt::QueuedConnection);
}

void WhisperQueue::forget(quintptr session)
{
	const QMutexLocker locker(&lock);
	waiting.erase(session);
}

bool WhisperQueue::takeNext(Job *job, Ort::RunOptions *run)
{
	const QMutexLocker locker(&lock);
	if (takeFrom(true, job))
		return true;
	if (!takeFrom(false, job))
		return false;
	guessInProgress = run;
	guessStopped = false;
	return true;
}

bool WhisperQueue::finished(const Job &job)
{
	const QMutexLocker locker(&lock);
	if (job.final)
		return false;
	guessInProgress = nullptr;
	return guessStopped;
}

bool WhisperQueue::takeFrom(bool finals, Job *job)
{
	// Sessions in turn: those after the last one served, then from the first.
	auto after = waiting.upper_bound(lastServed);
	for (size_t looked = 0; looked < waiting.size(); ++looked, ++after) {
		if (after == waiting.end())
			after = waiting.begin();
		Waiting &queue = after->second;
		if (finals && !queue.finals.empty()) {
			*job = std::move(queue.finals.front());
			queue.finals.pop_front();
		} else if (!finals && queue.interim) {
			*job = std::move(*queue.interim);
			queue.interim.reset();
		} else {
			continue;
		}
		lastServed = after->first;
		if (queue.finals.empty() && !queue.interim)
			waiting.erase(after);
		return true;
	}
	return false;
}
