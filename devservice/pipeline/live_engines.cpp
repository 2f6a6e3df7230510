// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/live_engines.h"

#include <algorithm>

#include <QFileInfo>

#include "common/service_log.h"
#include "pipeline/fair_queue.h"
#include "pipeline/model_catalogue.h"
#include "pipeline/speech_worker.h"
#include "recognition/sphinx_recognizer.h"
#include "recognition/whisper_model.h"
#include "recognition/whisper_queue.h"
#include "recognition/whisper_recognizer.h"
#include "common/onnx_environment.h"
#include "translation/t5_engine.h"
#include "translation/t5_translator.h"
#include "translation/apertium_translator.h"
#include "voices/espeak_synthesizer.h"
#include "voices/voice_catalog.h"

namespace {

// Owns the engines that live sessions share and hands out their use. prepare() comes first: it
// loads the recognition model, the translators and the voices, and only a missing recogniser makes
// it fail. Afterwards a session borrows a speech worker with lend() and returns it with
// giveBack(), while translate() sends its text to a T5 engine or, failing that, to an Apertium
// translator behind a queue. What is kept per session is made on first use and dropped by
// forget().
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
	// Destroyed here, before the members and child objects go, since a recogniser may hold the
	// shared whisper pointer. A worker that is lent out is not in this list.
	qDeleteAll(idleWorkers);
}

bool LiveEngines::prepare(QString *error)
{
	// Must come before the first worker is made, because newRecognizer() chooses its kind by
	// whether whisper is set.
	if (catalogue.recognitionEngine(QStringLiteral("en")) == QLatin1String("whisper"))
		loadWhisper();
	ServiceLog::info("recognition with %s", qUtf8Printable(recognitionEngine()));
	// The first worker also proves that recognition works at all; it is then kept as the first of
	// the pool.
	auto *worker = new SpeechWorker(newRecognizer(), true, ++workers, this);
	if (!worker->isReady()) {
		delete worker;
		*error = QStringLiteral("no speech recognition");
		return false;
	}
	idleWorkers.append(worker);
	for (const char *target : kLiveTargets) {
		const QString pair = ApertiumTranslator::pairFor(QStringLiteral("en"), QString::fromLatin1(target));
		auto *translator = new ApertiumTranslator(pair, this);
		QString why;
		if (!translator->start(&why))
			ServiceLog::warning("translator %s unusable (%s): its language is refused",
					    qUtf8Printable(pair), qUtf8Printable(why));
		// Entered even when it did not start: translatorFor() asks usable() and refuses the pair.
		// Each pair has a queue of its own, so a slow language holds up only itself.
		translators.insert(pair, SharedTranslator{translator, new FairQueue(this)});
	}
	loadTranslationModels();
	loadVoices();
	ServiceLog::info("live pipeline ready");
	return true;
}

// The one Whisper model every session shares, loaded once.
bool LiveEngines::loadWhisper()
{
	const ModelReference reference = ModelCatalogue::whisper(catalogue.whisperSize());
	// When a file is missing the map is empty and so are all the paths below; if load() then gives
	// no model, whisper stays unset and the recognisers are PocketSphinx's.
	const QMap<QString, QString> paths = catalogue.store().locate(reference);
	const WhisperModel::Files files{paths.value(QStringLiteral("onnx/encoder_model.onnx")),
					paths.value(QStringLiteral("onnx/decoder_model_merged.onnx")),
					paths.value(QStringLiteral("config.json")),
					paths.value(QStringLiteral("generation_config.json")),
					paths.value(QStringLiteral("vocab.json")),
					paths.value(QStringLiteral("added_tokens.json"))};
	QString why;
	std::unique_ptr<WhisperModel> model = WhisperModel::load(files, &why);
	if (!model) {
		ServiceLog::warning("model %s cannot be loaded (%s); used instead: en recognition sphinx",
				    qUtf8Printable(reference.repo), qUtf8Printable(why));
		return false;
	}
	// The queue takes over the model; hears() reaches it through the queue from here on.
	whisper = new WhisperQueue(std::move(model), this);
	return true;
}

// Each T5 model the catalogue names for a language, loaded once when it is here.
void LiveEngines::loadTranslationModels()
{
	for (const QString &language : ModelCatalogue::languages()) {
		const ModelReference model = ModelCatalogue::translationModel(language);
		// Several languages may name the same repository, and it is loaded once for all of them. A
		// reference without a repository or files means that the language has no such model.
		if (!model.isValid() || t5Engines.contains(model.repo))
			continue;
		const QMap<QString, QString> paths = catalogue.store().locate(model);
		if (paths.isEmpty())
			continue;
		// The engine gets a folder, not single paths: the one where config.json was found.
		auto *engine = new T5Engine(model.repo,
					    QFileInfo(paths.value(QStringLiteral("config.json"))).absolutePath(),
					    translationThreads(), this);
		QString why;
		if (!engine->load(&why)) {
			ServiceLog::warning(
				"translation model %s cannot be loaded (%s); its languages use Apertium or are "
				"refused",
				qUtf8Printable(model.repo), qUtf8Printable(why));
			// Only loaded engines enter t5Engines, so t5For() gives null for this model and
			// translate() falls back to Apertium.
			delete engine;
			continue;
		}
		t5Engines.insert(model.repo, engine);
	}
}

// Half the shared pool's threads: OpenBLAS's threads spin while they wait, and
// with as many as the pool they would take the cores Whisper needs at the
// same moment (measured: a t5-small sentence took ten times as long).
int LiveEngines::translationThreads()
{
	// A pool of 8 threads gives 4; a pool of 1 would give 0, which is raised to 1.
	return std::max(1, OnnxEnvironment::instance().threads() / 2);
}

T5Engine *LiveEngines::t5For(const QString &target) const
{
	// An unknown repository gives null. A loaded engine is still asked about the language.
	T5Engine *engine = t5Engines.value(ModelCatalogue::translationModel(target).repo);
	return engine && engine->serves(target) ? engine : nullptr;
}

// A session's translator into one language, made on its first sentence: it only forms the prompt.
T5Translator *LiveEngines::t5Translator(int session, const QString &target)
{
	// A reference into the map: a new key starts as null, and the assignment below stores the
	// translator for the next sentence. The caller must have checked t5For(target), because the
	// engine is used here without a test.
	T5Translator *&translator = t5Translators[{session, target}];
	if (translator)
		return translator;
	T5Engine *engine = t5For(target);
	// 0 stands for no place yet. The key is engine and session, so two languages served by one
	// engine share the session's single place in it.
	int &place = t5Places[{engine, session}];
	if (place == 0)
		place = engine->addSession();
	translator = new T5Translator(engine, place, target, this);
	QString why;
	// A translator that does not start is kept all the same, so the start is tried and the warning
	// given once per session and language.
	if (!translator->start(&why))
		ServiceLog::warning("no T5 translation into %s: %s", qUtf8Printable(target), qUtf8Printable(why));
	return translator;
}

// The neural voices every session shares, each loaded once; espeak-ng speaks where one is missing.
void LiveEngines::loadVoices()
{
	for (const NeuralVoice &voice : VoiceCatalog::neuralVoices()) {
		// Compares addresses, not names: only the very entry the catalogue gives as a language's
		// default is loaded.
		if (VoiceCatalog::defaultNeuralVoice(voice.language) != &voice)
			continue;
		const QMap<QString, QString> paths =
			catalogue.store().locate(ModelCatalogue::voiceModel(voice.language));
		if (paths.isEmpty())
			continue;
		QString why;
		if (sharedVoices.load(voice.language, paths.value(voice.modelFile), paths.value(voice.configFile),
				      &why))
			ServiceLog::info("voice %s speaks %s", qUtf8Printable(voice.name),
					 qUtf8Printable(voice.language));
		else
			ServiceLog::warning("voice %s cannot be loaded (%s); used instead: %s voice espeak",
					    qUtf8Printable(voice.name), qUtf8Printable(why),
					    qUtf8Printable(voice.language));
	}
}

QString LiveEngines::recognitionEngine() const
{
	return whisper ? QStringLiteral("whisper") : QStringLiteral("sphinx");
}

// Whisper's is light (the model is shared); PocketSphinx's holds a model of its own.
SpeechRecognizer *LiveEngines::newRecognizer() const
{
	if (whisper)
		return new WhisperRecognizer(whisper, QStringLiteral("en"), nullptr);
	return new SphinxRecognizer(modelDir, nullptr);
}

// The pool grows to one recogniser per session place and keeps them.
SpeechWorker *LiveEngines::lend()
{
	// The worker given back last is lent first.
	if (!idleWorkers.isEmpty())
		return idleWorkers.takeLast();
	ServiceLog::info("loading recogniser %d of at most %d", workers + 1, maxSessions);
	// A new worker enters the pool only through giveBack(). maxSessions is just reported here;
	// keeping to it is up to the caller.
	return new SpeechWorker(newRecognizer(), false, ++workers, this);
}

void LiveEngines::giveBack(SpeechWorker *worker)
{
	// Reset before it is pooled, as lend() hands an idle worker out as it is.
	worker->reset();
	idleWorkers.append(worker);
}

// PocketSphinx's model is English.
bool LiveEngines::hears(const QString &language) const
{
	// A negative token means that the model has no such language.
	return whisper ? whisper->model().languageToken(language) >= 0 : language == QLatin1String("en");
}

LiveEngines::SharedTranslator LiveEngines::translatorFor(const QString &source, const QString &target) const
{
	const SharedTranslator shared = translators.value(ApertiumTranslator::pairFor(source, target));
	// Asked at each call, so a translator that stops being usable is refused from then on. An
	// empty result covers both an unknown pair and an unusable one.
	return shared.engine && shared.engine->usable() ? shared : SharedTranslator();
}

bool LiveEngines::translates(const QString &source, const QString &target) const
{
	// Has to make the same choices as translate(), or a language would be offered that translate()
	// then refuses.
	return (source == QLatin1String("en") && t5For(target)) || translatorFor(source, target).engine != nullptr;
}

void LiveEngines::translate(int session, const QString &source, const QString &target, const QString &text,
			    Translated done)
{
	// T5 goes first but only from English; any other source, or a target without a loaded engine,
	// goes to Apertium.
	if (source == QLatin1String("en") && t5For(target)) {
		// The engine's own queue serves the sessions in turn.
		t5Translator(session, target)->translate(text, done);
		return;
	}
	const SharedTranslator shared = translatorFor(source, target);
	if (!shared.engine) {
		// Called at once, before translate() returns.
		done(QString(), false);
		return;
	}
	TextTranslator *engine = shared.engine;
	// finished() must follow each translation: until it is called the queue counts as busy, and no
	// session's next job runs.
	shared.queue->submit(session, [engine, text, done](const FairQueue::Finished &finished) {
		engine->translate(text, [done, finished](const QString &translation, bool ok) {
			done(translation, ok);
			finished();
		});
	});
}

void LiveEngines::forget(int session)
{
	// Jobs dropped from a queue never call their done; one already running still does.
	for (const SharedTranslator &shared : std::as_const(translators))
		shared.queue->forget(session);
	// The translators go before the places, since each was made with a place number that is given
	// up below.
	for (auto it = t5Translators.begin(); it != t5Translators.end();) {
		if (it.key().first == session) {
			delete it.value();
			it = t5Translators.erase(it);
		} else {
			++it;
		}
	}
	for (auto it = t5Places.begin(); it != t5Places.end();) {
		if (it.key().second == session) {
			// A session has one place per engine it used, and each is handed back to its own
			// engine.
			it.key().first->removeSession(it.value());
			it = t5Places.erase(it);
		} else {
			++it;
		}
	}
}

bool LiveEngines::synthesizeNow(const QString &voice, const QString &text, QByteArray *pcm, int *sampleRate,
				QString *error)
{
	// Uses none of the shared engines, so it does not depend on prepare().
	return EspeakSynthesizer::synthesizeNow(voice, text, kSynthesisTimeoutMs, pcm, sampleRate, error);
}
