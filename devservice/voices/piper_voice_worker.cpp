// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/piper_voice_worker.h"

#include <algorithm>

#include <QMetaObject>
#include <QObject>

#include "common/service_log.h"

namespace {

// Piper's pause between two sentences of one text.
constexpr double kSentenceSilenceSeconds = 0.2;
constexpr int kBytesPerSample = 2;

}

PiperVoiceWorker::PiperVoiceWorker(std::shared_ptr<const PiperVoice> voice) : voice(std::move(voice))
{
	// Started last: run() uses every member.
	thread = std::thread([this] { run(); });
}

PiperVoiceWorker::~PiperVoiceWorker()
{
	{
		std::lock_guard locker(lock);
		stopping = true;
		turns.clear();
		serving = nullptr;
		workArrived.notify_all();
	}
	thread.join();
}

void PiperVoiceWorker::submit(QObject *client, const QString &text, Done done)
{
	std::lock_guard locker(lock);
	auto entry = std::find_if(turns.begin(), turns.end(), [client](const Client &c) { return c.owner == client; });
	if (entry == turns.end()) {
		turns.push_back(Client{client, {}});
		entry = turns.end() - 1;
	}
	Job job;
	job.text = text;
	job.done = std::move(done);
	entry->jobs.push_back(std::move(job));
	workArrived.notify_one();
}

void PiperVoiceWorker::cancel(QObject *client)
{
	std::lock_guard locker(lock);
	turns.erase(std::remove_if(turns.begin(), turns.end(), [client](const Client &c) { return c.owner == client; }),
		    turns.end());
	if (serving == client)
		serving = nullptr;
}

void PiperVoiceWorker::run()
{
	Job job;
	QObject *owner = nullptr;
	while (takeTurn(&job, &owner)) {
		advance(job);
		handBack(owner, std::move(job));
	}
}

bool PiperVoiceWorker::takeTurn(Job *job, QObject **owner)
{
	std::unique_lock locker(lock);
	workArrived.wait(locker, [this] { return stopping || !turns.empty(); });
	if (stopping)
		return false;
	// The front client keeps its place (with its job out) until the job is handed back.
	Client &client = turns.front();
	*job = std::move(client.jobs.front());
	client.jobs.pop_front();
	*owner = client.owner;
	serving = client.owner;
	return true;
}

// One turn: the text's phonemes when it has none yet, then its next sentence.
void PiperVoiceWorker::advance(Job &job) const
{
	QString error;
	if (!job.phonemized) {
		job.phonemized = true;
		job.failed = !voice->phonemize(job.text, &job.sentences, &error);
	}
	if (!job.failed && job.nextSentence < job.sentences.size()) {
		if (job.nextSentence > 0)
			job.pcm.append(
				QByteArray(int(kSentenceSilenceSeconds * voice->sampleRate()) * kBytesPerSample, '\0'));
		const QByteArray speech = voice->speak(voice->ids(job.sentences[job.nextSentence++]), &error);
		job.failed = speech.isEmpty();
		job.pcm.append(speech);
	}
	if (job.failed) {
		ServiceLog::error("no neural speech: %s",
				  qUtf8Printable(error.isEmpty() ? QStringLiteral("no samples") : error));
		job.pcm.clear();
	}
}

bool PiperVoiceWorker::finished(const Job &job) const
{
	return job.failed || job.nextSentence >= job.sentences.size();
}

void PiperVoiceWorker::handBack(QObject *owner, Job job)
{
	std::lock_guard locker(lock);
	if (serving != owner)
		return; // cancelled while it was in progress
	serving = nullptr;
	auto entry = std::find_if(turns.begin(), turns.end(), [owner](const Client &c) { return c.owner == owner; });
	if (finished(job)) {
		// Posted under the lock: the client's cancel() waits for it, and its destruction drops the post.
		QMetaObject::invokeMethod(
			owner, [done = std::move(job.done), pcm = std::move(job.pcm)] { done(pcm); },
			Qt::QueuedConnection);
	} else {
		entry->jobs.push_front(std::move(job));
	}
	Client client = std::move(*entry);
	turns.erase(entry);
	if (!client.jobs.empty())
		turns.push_back(std::move(client));
}
