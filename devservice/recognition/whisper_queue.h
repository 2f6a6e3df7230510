// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <QMutex>
#include <QObject>
#include <QString>

#include <onnxruntime_cxx_api.h>

class QThread;
class WhisperModel;

// The one Whisper model of the service and the thread its inference runs on,
// shared by every session's recogniser. Work is queued per session and taken
// fairly: finished utterances before interim guesses, and sessions in turn
// within each kind, so that one talkative session cannot hold back another's
// caption. A session has at most one interim guess waiting: a newer one, or
// its utterance's end, replaces it. A guess in progress is stopped when an
// utterance's end is submitted, so that no guess delays a caption. Submitting
// never waits for inference.
//
// Threads: submit() and forget() from any thread; the queue (jobs, turn) is
// shared under lock; the model is read on the worker thread only.
class WhisperQueue : public QObject {
	Q_OBJECT

public:
	// Text and error of one job, called on the worker thread (both empty for a guess that was stopped).
	using Done = std::function<void(const QString &text, const QString &error)>;

	WhisperQueue(std::unique_ptr<const WhisperModel> model, QObject *parent);
	// Waits for the job in progress (at most one inference).
	~WhisperQueue() override;

	const WhisperModel &model() const { return *whisper; }

	// session: any number the caller keeps for one session (its recogniser's address).
	void submit(quintptr session, bool final, std::vector<float> samples, int64_t language, Done done);
	// Drops the session's waiting work (its recogniser is going away).
	void forget(quintptr session);

private:
	struct Job {
		bool final = false;
		std::vector<float> samples;
		int64_t language = -1;
		Done done;
	};

	struct Waiting {
		std::deque<Job> finals;
		std::unique_ptr<Job> interim;
	};

	class Worker;

	// The next job by the rules above; false when none waits. A guess is run with run.
	bool takeNext(Job *job, Ort::RunOptions *run);
	// Whether the job was a guess told to stop.
	bool finished(const Job &job);
	bool takeFrom(bool finals, Job *job);

	std::unique_ptr<const WhisperModel> whisper;
	QThread *thread;
	Worker *worker;
	QMutex lock;
	std::map<quintptr, Waiting> waiting;
	Ort::RunOptions *guessInProgress = nullptr; // the worker's, while it runs an interim guess
	bool guessStopped = false;
	quintptr lastServed = 0; // the turn: the next session after this one goes first
};
