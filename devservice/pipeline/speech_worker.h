// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>

#include <QObject>
#include <QString>

class QThread;
class SpeechRecognizer;

// A recogniser on a thread of its own, lent to one live session at a time, so
// that the sessions' recognition runs side by side (PocketSphinx decodes there;
// Whisper only cuts the audio there, its shared model runs on a thread of its
// own). The session's speech synthesis runs on the same thread.
class SpeechWorker : public QObject {
	Q_OBJECT

public:
	// Takes the recogniser (which has no parent). loadNow: it is made ready here
	// and now (at start, to check it); otherwise on the worker's thread, ahead of
	// the first audio it is given.
	SpeechWorker(SpeechRecognizer *recognizer, bool loadNow, int number, QObject *parent);
	~SpeechWorker() override;

	bool isReady() const;
	SpeechRecognizer *recognizer() const { return speech; }
	QThread *workerThread() const { return thread; }

	// Queued on the worker's thread, in order.
	void setLanguage(const QString &code);
	void feed(const QByteArray &pcm);
	void reset();

	// What recognition has cost so far: time spent in the recogniser and bytes of audio it was given.
	double busySeconds() const { return busyNs.load() / 1e9; }
	qint64 fedBytes() const { return fed.load(); }

private:
	QThread *thread;
	SpeechRecognizer *speech;
	std::atomic<qint64> busyNs{0};
	std::atomic<qint64> fed{0};
};
