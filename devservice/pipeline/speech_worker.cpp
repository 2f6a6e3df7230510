// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/speech_worker.h"

#include <QThread>

#include "speech_recognizer.h"

SpeechWorker::SpeechWorker(const QString &modelDir, bool loadNow, int number, QObject *parent)
	: QObject(parent), thread(new QThread(this)), speech(new SpeechRecognizer(modelDir, nullptr))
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
	thread->quit();
	thread->wait();
	delete speech;
}

bool SpeechWorker::isReady() const
{
	return speech->isReady();
}

void SpeechWorker::feed(const QByteArray &pcm)
{
	SpeechRecognizer *target = speech;
	QMetaObject::invokeMethod(speech, [target, pcm] { target->feed(pcm); }, Qt::QueuedConnection);
}

void SpeechWorker::reset()
{
	QMetaObject::invokeMethod(speech, &SpeechRecognizer::reset, Qt::QueuedConnection);
}
