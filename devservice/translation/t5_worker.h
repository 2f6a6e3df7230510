// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class T5Model;

// Runs one loaded T5 model on its own thread for every session, one prompt at
// a time, taking the sessions in turn (round robin), so that a session with
// many sentences waiting does not hold back the others.
//
// Lives on the engine's worker thread: every member is read and written there
// only (the model was loaded before the thread started and is only read).
class T5Worker : public QObject {
	Q_OBJECT

public:
	// answered runs on the worker's thread with each prompt's answer, empty when the model gave none.
	using Answered = std::function<void(quint64 job, const QString &answer)>;

	T5Worker(std::shared_ptr<const T5Model> model, Answered answered);

	void enqueue(int session, quint64 job, const QString &prompt);
	// Forgets what the session still has waiting.
	void dropSession(int session);

private:
	struct Job {
		quint64 id = 0;
		QString prompt;
	};

	void scheduleNext();
	void runNext();
	// The session after the last one served that has something waiting.
	int nextSession() const;

	std::shared_ptr<const T5Model> model;
	Answered answered;
	QMap<int, QList<Job>> waiting; // by session, each in its order of arrival
	int lastSession = -1;
	bool scheduled = false;
};
