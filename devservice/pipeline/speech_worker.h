// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QThread;
class SpeechRecognizer;

// A recogniser on a thread of its own, lent to one live session at a time, so
// that the sessions' recognition (about a fifth of a core each) runs side by
// side. The session's speech synthesis runs on the same thread.
class SpeechWorker : public QObject {
	Q_OBJECT

public:
	// load: the model is loaded here and now (at start, to check it); otherwise
	// on the worker's thread, ahead of the first audio it is given.
	SpeechWorker(const QString &modelDir, bool loadNow, int number, QObject *parent);
	~SpeechWorker() override;

	bool isReady() const;
	SpeechRecognizer *recognizer() const { return speech; }
	QThread *workerThread() const { return thread; }

	// Queued on the worker's thread, in order.
	void feed(const QByteArray &pcm);
	void reset();

private:
	QThread *thread;
	SpeechRecognizer *speech;
};
