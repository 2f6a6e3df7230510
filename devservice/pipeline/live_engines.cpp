// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/live_engines.h"

#include "common/service_log.h"
#include "pipeline/speech_worker.h"
#include "speech_synthesizer.h"
#include "translator.h"

namespace {

constexpr const char *kLiveTargets[] = {"es", "ca"};
// A clip synthesised from text at start may take a while on a loaded machine.
constexpr int kSynthesisTimeoutMs = 30000;

}

LiveEngines::LiveEngines(const QString &modelDir, int maxSessions, QObject *parent)
	: QObject(parent), modelDir(modelDir), maxSessions(maxSessions)
{
}

LiveEngines::~LiveEngines()
{
	qDeleteAll(idleWorkers);
}

bool LiveEngines::prepare(QString *error)
{
	auto *worker = new SpeechWorker(modelDir, true, ++workers, this);
	if (!worker->isReady()) {
		delete worker;
		*error = QStringLiteral("no speech recognition");
		return false;
	}
	idleWorkers.append(worker);
	for (const char *target : kLiveTargets) {
		const QString pair = Translator::pairFor(QStringLiteral("en"), QString::fromLatin1(target));
		auto *translator = new Translator(pair, this);
		QString why;
		if (!translator->start(&why))
			ServiceLog::warning("translator %s unusable (%s): its captions carry the recognised text",
					    qUtf8Printable(pair), qUtf8Printable(why));
		translators.insert(pair, translator);
	}
	ServiceLog::info("live pipeline ready");
	return true;
}

// The pool grows to one recogniser per session place and keeps them: a model is loaded once per place.
SpeechWorker *LiveEngines::lend()
{
	if (!idleWorkers.isEmpty())
		return idleWorkers.takeLast();
	ServiceLog::info("loading recogniser %d of at most %d", workers + 1, maxSessions);
	return new SpeechWorker(modelDir, false, ++workers, this);
}

void LiveEngines::giveBack(SpeechWorker *worker)
{
	worker->reset();
	idleWorkers.append(worker);
}

Translator *LiveEngines::translatorFor(const QString &source, const QString &target) const
{
	return translators.value(Translator::pairFor(source, target));
}

bool LiveEngines::synthesizeNow(const QString &voice, const QString &text, QByteArray *pcm, int *sampleRate,
				QString *error)
{
	return SpeechSynthesizer::synthesizeNow(voice, text, kSynthesisTimeoutMs, pcm, sampleRate, error);
}
