// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/live_engines.h"

#include "common/service_log.h"
#include "pipeline/fair_queue.h"
#include "pipeline/model_catalogue.h"
#include "pipeline/speech_worker.h"
#include "speech_synthesizer.h"
#include "translator.h"

namespace {

constexpr const char *kLiveTargets[] = {"es", "ca"};
// A clip synthesised from text at start may take a while on a loaded machine.
constexpr int kSynthesisTimeoutMs = 30000;

}

LiveEngines::LiveEngines(const ModelCatalogue &catalogue, int maxSessions, QObject *parent)
	: QObject(parent), catalogue(catalogue), modelDir(catalogue.sphinxModelDir()), maxSessions(maxSessions)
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
			ServiceLog::warning("translator %s unusable (%s): its language is refused",
					    qUtf8Printable(pair), qUtf8Printable(why));
		translators.insert(pair, SharedTranslator{translator, new FairQueue(this)});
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

// PocketSphinx's model is English.
bool LiveEngines::hears(const QString &language) const
{
	return language == QLatin1String("en");
}

LiveEngines::SharedTranslator LiveEngines::translatorFor(const QString &source, const QString &target) const
{
	const SharedTranslator shared = translators.value(Translator::pairFor(source, target));
	return shared.engine && shared.engine->usable() ? shared : SharedTranslator();
}

bool LiveEngines::translates(const QString &source, const QString &target) const
{
	return translatorFor(source, target).engine != nullptr;
}

void LiveEngines::translate(int session, const QString &source, const QString &target, const QString &text,
			    Translated done)
{
	const SharedTranslator shared = translatorFor(source, target);
	if (!shared.engine) {
		done(QString(), false);
		return;
	}
	Translator *engine = shared.engine;
	shared.queue->submit(session, [engine, text, done](const FairQueue::Finished &finished) {
		engine->translate(text, [engine, done, finished](const QString &translation) {
			// A pair that failed on the way hands back the text itself, which is no translation.
			done(translation, engine->usable());
			finished();
		});
	});
}

void LiveEngines::forget(int session)
{
	for (const SharedTranslator &shared : std::as_const(translators))
		shared.queue->forget(session);
}

bool LiveEngines::synthesizeNow(const QString &voice, const QString &text, QByteArray *pcm, int *sampleRate,
				QString *error)
{
	return SpeechSynthesizer::synthesizeNow(voice, text, kSynthesisTimeoutMs, pcm, sampleRate, error);
}
