// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/speech_worker.h"

#include <QElapsedTimer>
#include <QThread>

#include "recognition/speech_recognizer.h"

// Runs one recogniser on its own thread by turning calls into events queued there, so language
// changes, audio and resets take effect in the order they were made. The two counters are written
// on that thread and read from others, hence atomic. Loading comes before the move, or is queued
// ahead of later calls.
SpeechWorker::SpeechWorker(SpeechRecognizer *recognizer, bool loadNow, int number, QObject *parent)
	: QObject(parent), thread(new QThread(this)), speech(recognizer)
{
	thread->setObjectName(QStringLiteral("speech-%1").arg(number));
	if (loadNow)
		speech->load();
	speech->moveToThread(thread);
	thread->start();
	if (!loadNow)
		QMetaObject::invokeMethod(speech, &SpeechRecognizer::load, Qt::QueuedConnection);
}

SpeechWorker::~SpeechWorker()
{
	// The thread must have ended before the recogniser is deleted from here: a running call would
	// still use it and the counters.
	thread->quit();
	thread->wait();
	delete speech;
}

bool SpeechWorker::isReady() const
{
	return speech->isReady();
}

void SpeechWorker::setLanguage(const QString &code)
{
	SpeechRecognizer *target = speech;
	QMetaObject::invokeMethod(speech, [target, code] { target->setLanguage(code); }, Qt::QueuedConnection);
}

void SpeechWorker::feed(const QByteArray &pcm)
{
	SpeechRecognizer *target = speech;
	QMetaObject::invokeMethod(
		speech,
		[this, target, pcm] {
			QElapsedTimer clock;
			clock.start();
			target->feed(pcm);
			busyNs += clock.nsecsElapsed();
			fed += pcm.size();
		},
		Qt::QueuedConnection);
}

void SpeechWorker::reset()
{
	QMetaObject::invokeMethod(speech, &SpeechRecognizer::reset, Qt::QueuedConnection);
}
