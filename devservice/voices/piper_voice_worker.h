// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QString>

#include "voices/piper_voice.h"

class QObject;

// One loaded Piper voice serving every session on a thread of its own, so
// that the voice's memory is paid once and no protocol thread waits for it.
// The queue is fair between clients: they take turns one sentence at a time,
// so a long text of one session holds another's short one back by at most a
// sentence.
//
// Threads: submit() and cancel() may be called from any thread; the voice
// runs only on the worker's thread. Every member below `lock` is guarded by it.
class PiperVoiceWorker {
public:
	// pcm: 16-bit PCM at sampleRate(), empty on a fault (logged) or when the text has nothing to say.
	using Done = std::function<void(const QByteArray &pcm)>;

	explicit PiperVoiceWorker(std::shared_ptr<const PiperVoice> voice);
	// Drops what is queued and waits for the sentence in progress.
	~PiperVoiceWorker();
	PiperVoiceWorker(const PiperVoiceWorker &) = delete;
	PiperVoiceWorker &operator=(const PiperVoiceWorker &) = delete;

	int sampleRate() const { return voice->sampleRate(); }

	// Queues text for client; done runs on client's thread (queued), never after
	// client is destroyed.
	void submit(QObject *client, const QString &text, Done done);
	// Drops client's queued texts and the one in progress: a client calls it
	// before it goes. Results handed over already still arrive.
	void cancel(QObject *client);

private:
	struct Job {
		QString text;
		Done done;
		bool phonemized = false;
		std::vector<EspeakPhonemizer::Phonemes> sentences;
		size_t nextSentence = 0;
		QByteArray pcm;
		bool failed = false;
	};
	struct Client {
		QObject *owner = nullptr;
		std::deque<Job> jobs;
	};

	void run();
	// Takes the next client's first job, or waits; false when stopping.
	bool takeTurn(Job *job, QObject **owner);
	void advance(Job &job) const;
	bool finished(const Job &job) const;
	void handBack(QObject *owner, Job job);

	const std::shared_ptr<const PiperVoice> voice;
	// std's, not Qt's: ThreadSanitizer sees Qt's thread joins and wait conditions only in its own builds of Qt.
	std::thread thread;
	std::mutex lock;
	std::condition_variable workArrived;
	// Clients with queued jobs, in turn order: the front one is served next.
	std::deque<Client> turns;
	// The client whose job is in progress outside the lock; null once cancelled.
	QObject *serving = nullptr;
	bool stopping = false;
};
