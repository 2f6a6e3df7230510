// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/live_pipeline.h"

#include <algorithm>

#include <QJsonObject>
#include <QPointer>

#include "common/json_read.h"
#include "common/service_log.h"
#include "pipeline/live_engines.h"
#include "recognition/speech_recognizer.h"
#include "pipeline/speech_worker.h"
#include "voices/shared_voices.h"
#include "voices/speech_synthesizer.h"

namespace {

// Display time of a caption that has no speech to follow: about a reading pace.
constexpr double kSecondsPerCharacter = 0.07;
// The floor applies to texts of up to 21 characters: 21 × 0.07 is 1.47 s and is raised to 1.5 s,
// while 22 characters already give 1.54 s.
constexpr double kMinCaptionSeconds = 1.5;
// Used for the uplink audio and for synthesised clips alike, whereas kRate applies to the uplink
// only: a clip brings its own sample rate.
constexpr int kBytesPerSample = 2;
constexpr int kRate = 16000;

QString asSentence(const QString &words)
{
	QString text = words;
	// An empty text has no first character to read, so it is returned as it is.
	if (!text.isEmpty())
		text[0] = text.at(0).toUpper();
	return text;
}

double readingSeconds(const QString &text)
{
	return std::max(kMinCaptionSeconds, text.size() * kSecondsPerCharacter);
}

}

// The worker is on loan and the engines are shared, so neither is deleted here, and both must
// outlive the pipeline, whose destructor still uses them.
LivePipeline::LivePipeline(SpeechWorker *worker, LiveEngines *engines, int session, QObject *parent)
	: QObject(parent), worker(worker), session(session), engines(engines)
{
	connect(worker->recognizer(), &SpeechRecognizer::partial, this, &LivePipeline::onPartial);
	connect(worker->recognizer(), &SpeechRecognizer::utterance, this, &LivePipeline::onUtterance);
	// The worker's counters run on from one session to the next, so their values now are the
	// baseline that logCosts() subtracts to get this session's share.
	recognitionBusyAtStart = worker->busySeconds();
	recognitionBytesAtStart = worker->fedBytes();
}

LivePipeline::~LivePipeline()
{
	// Costs are read first, while the worker is still at hand. Then the sources of new work are
	// cut off, the waiting translations and the recogniser's signals, before the voices go.
	logCosts();
	engines->forget(session);
	// The recogniser belongs to the worker and lives on after this session, so its connections to
	// this object are removed explicitly.
	worker->recognizer()->disconnect(this);
	for (SpeechSynthesizer *synthesizer : std::as_const(synthesizers)) {
		if (!synthesizer)
			continue;
		// The voice lives on the worker's thread, so it is not deleted directly from here.
		// Disconnecting first keeps a clip that ends meanwhile from reaching onSynthesized().
		synthesizer->disconnect(this);
		// Its clips in progress end with it, on its own thread.
		synthesizer->deleteLater();
	}
}

// Keeps the entries that ask for something: one without a code, or with neither captions nor
// dubbing, is dropped. A flag that is absent counts as false, so {"code": "fr"} alone yields no
// target. Order and repeated codes are kept.
QList<LivePipeline::Target> LivePipeline::targetsOf(const QJsonArray &targetLanguages)
{
	QList<Target> wanted;
	for (const QJsonValue &value : targetLanguages) {
		const QJsonObject object = value.toObject();
		Target target;
		target.code = JsonRead::stringOr(object, QStringLiteral("code"));
		target.captions = JsonRead::boolOr(object, QStringLiteral("captions"), false);
		target.dubbing = JsonRead::boolOr(object, QStringLiteral("dubbing"), false);
		if (!target.code.isEmpty() && (target.captions || target.dubbing))
			wanted.append(target);
	}
	return wanted;
}

// Static, so that a session can be turned down before a worker is lent or a pipeline made. The
// source language is checked first; after that every target that fails is collected, so that one
// message names them all.
QString LivePipeline::refusal(const LiveEngines &engines, const QString &source, const QJsonArray &targetLanguages,
			      const QString &captionMode)
{
	if (!engines.hears(source))
		return QStringLiteral("This local service cannot recognise speech in \"%1\"").arg(source);
	const bool original = captionMode == QLatin1String("original");
	QStringList untranslatable;
	for (const Target &target : targetsOf(targetLanguages)) {
		// Original captions carry the spoken words by design; speech needs a translation.
		const bool needsTranslation = target.dubbing || (target.captions && !original);
		// The spoken language as a target needs no translator. With captionMode "original", a
		// target with captions only passes too, but the same target with dubbing must have one.
		if (needsTranslation && target.code != source && !engines.translates(source, target.code))
			untranslatable.append(target.code);
	}
	if (untranslatable.isEmpty())
		return QString();
	return QStringLiteral("This local service cannot translate from \"%1\" into %2")
		.arg(source, untranslatable.join(QStringLiteral(", ")));
}

void LivePipeline::configure(const QString &source, const QJsonArray &targetLanguages, const QString &captionMode)
{
	// Compared before sourceLanguage is overwritten, so that configuring again with the same
	// language leaves the recogniser alone.
	if (source != sourceLanguage)
		worker->setLanguage(source);
	sourceLanguage = source;
	originalCaptions = captionMode == QLatin1String("original");
	// Replaces the list for later sentences only: translations already asked for hold their own
	// copy of the target.
	targets = targetsOf(targetLanguages);
}

void LivePipeline::feed(const QByteArray &pcm)
{
	worker->feed(pcm);
}

void LivePipeline::onPartial(const QString &text)
{
	emit interim(asSentence(text));
}

bool LivePipeline::translates(const QString &language)
{
	if (engines->translates(sourceLanguage, language))
		return true;
	// Never the spoken words in the place of a translation: they would read as one.
	if (firstReport(reportedUntranslatable, language))
		ServiceLog::warning("no local translation from \"%s\" into \"%s\": no captions or speech for it",
				    qUtf8Printable(sourceLanguage), qUtf8Printable(language));
	return false;
}

// Each language's caption (or speech) goes out as soon as its own translation
// is there, so that a slow model holds back only its language; the
// transcript, with every translation, follows the last of them.
void LivePipeline::onUtterance(const QString &words)
{
	// Shared by the translation callbacks and the clips being spoken, which end in no fixed order;
	// the last of them to let go frees it.
	auto sentence = std::make_shared<Sentence>();
	sentence->clipId = nextClipId++;
	sentence->sinceRecognised.start();
	sentence->text = asSentence(words);
	QList<Target> translating;
	QList<Target> ready;
	for (const Target &target : targets) {
		// The spoken language counts as its own translation, so dubbing into it speaks the
		// sentence itself. With source "en" and targets "en", "de" and one that has no translator,
		// only "de" goes to translating. The other two go to ready, where deliver() decides what
		// each still gets.
		if (target.code == sourceLanguage)
			sentence->translations.insert(target.code, sentence->text);
		(target.code != sourceLanguage && translates(target.code) ? translating : ready).append(target);
	}
	// Set to the full count before the first request, so that no callback can bring it to zero
	// while others are still to be asked for.
	sentence->waiting = static_cast<int>(translating.size());
	if (translating.isEmpty())
		finish(sentence);
	for (const Target &target : std::as_const(ready))
		deliver(sentence, target);
	// A translation can come back after the session has ended; the pointer is then null and the
	// callback does nothing.
	QPointer<LivePipeline> self(this);
	for (const Target &target : std::as_const(translating)) {
		engines->translate(session, sourceLanguage, target.code, sentence->text,
				   [self, sentence, target](const QString &translation, bool ok) {
					   if (!self)
						   return;
					   // A failed translation leaves no entry, but it still counts down below, so
					   // that it cannot hold back the transcript.
					   if (ok)
						   sentence->translations.insert(target.code, translation);
					   // Measured from recognition, so time spent in the queue is included. Two
					   // languages that arrive after 300 ms and 500 ms add 0.8 s and two items,
					   // logged as 400 ms each.
					   self->translation.busySeconds +=
						   sentence->sinceRecognised.nsecsElapsed() / 1e9;
					   ++self->translation.items;
					   self->deliver(sentence, target);
					   if (--sentence->waiting == 0)
						   self->finish(sentence);
				   });
	}
}

void LivePipeline::finish(const std::shared_ptr<Sentence> &sentence)
{
	ServiceLog::debug("sentence %d: \"%s\", translated in %lld ms", sentence->clipId,
			  qUtf8Printable(sentence->text), static_cast<long long>(sentence->sinceRecognised.elapsed()));
	QJsonObject translations;
	// A language that failed or has no translator has no key here, which tells the receiver that
	// nothing was translated.
	for (auto entry = sentence->translations.cbegin(); entry != sentence->translations.cend(); ++entry)
		translations.insert(entry.key(), entry.value());
	emit finalText(sentence->text, translations);
}

void LivePipeline::deliver(const std::shared_ptr<Sentence> &sentence, const Target &target)
{
	const bool translated = sentence->translations.contains(target.code);
	// In original mode the caption shows the spoken words even when the speech is a translation,
	// so the text shown and the text spoken can differ.
	const QString captionText = originalCaptions ? sentence->text : sentence->translations.value(target.code);
	if (target.dubbing && translated) {
		if (SpeechSynthesizer *synthesizer = synthesizerFor(target.code)) {
			speak(synthesizer, sentence, target, captionText);
			// The caption waits for onSynthesized(), which knows how long the clip lasts. Without
			// a voice the code falls through, and the caption goes out at once with a reading
			// time.
			return;
		}
	}
	// Original captions need no translation, so they still go out when it failed; translated ones
	// are left out.
	if (target.captions && (translated || originalCaptions))
		emit caption(target.code, captionText, readingSeconds(captionText), sentence->clipId);
}

void LivePipeline::speak(SpeechSynthesizer *synthesizer, const std::shared_ptr<Sentence> &sentence,
			 const Target &target, const QString &captionText)
{
	const int request = nextRequest++;
	Speech speech{QElapsedTimer(), sentence, target, captionText};
	speech.sinceAsked.start();
	// Recorded before the request is posted, so that the answer finds its sentence under this
	// number.
	speaking.insert(request, speech);
	const QString text = sentence->translations.value(target.code);
	// Queued to the synthesizer's own thread, so that making a clip does not block this one. The
	// text is captured by value because the call runs after this method has returned.
	QMetaObject::invokeMethod(
		synthesizer, [synthesizer, request, text] { synthesizer->synthesize(request, text); },
		Qt::QueuedConnection);
}

SpeechSynthesizer *LivePipeline::synthesizerFor(const QString &language)
{
	// Tests for the key and not for a non-null value, since a null entry is a valid answer: no
	// voice.
	if (synthesizers.contains(language))
		return synthesizers.value(language);
	SpeechSynthesizer *synthesizer = engines->voices().synthesizerFor(language);
	// Null is kept too: a language no voice speaks is looked up and reported once.
	synthesizers.insert(language, synthesizer);
	if (!synthesizer) {
		ServiceLog::warning("no voice speaks \"%s\": its captions come without speech",
				    qUtf8Printable(language));
		return nullptr;
	}
	// From here on the voice works on the worker's thread, and its synthesized signal is queued
	// back to this object's thread, so speaking is used from one thread and needs no lock.
	synthesizer->moveToThread(worker->workerThread());
	connect(synthesizer, &SpeechSynthesizer::synthesized, this, &LivePipeline::onSynthesized);
	return synthesizer;
}

// Ends what speak() began. An unknown request number yields an empty record, without a sentence,
// and is ignored. Empty audio means no clip was made: the caption still goes out, timed for
// reading, but no speech does.
void LivePipeline::onSynthesized(int request, const QByteArray &pcm, int sampleRate)
{
	const Speech done = speaking.take(request);
	if (!done.sentence)
		return;
	// 44100 bytes at 22050 Hz are 22050 samples, so 1.0 s. The rate is divided by only when there
	// is audio.
	const double seconds = pcm.isEmpty() ? readingSeconds(done.captionText)
					     : double(pcm.size()) / kBytesPerSample / sampleRate;
	if (!pcm.isEmpty()) {
		// Counted from the request, so the time a clip waits for the worker's thread is part of
		// its cost.
		voice.busySeconds += done.sinceAsked.nsecsElapsed() / 1e9;
		voice.mediaSeconds += seconds;
		++voice.items;
	}
	ServiceLog::debug("sentence %d: %.2f s of speech in \"%s\" after %lld ms", done.sentence->clipId, seconds,
			  qUtf8Printable(done.target.code),
			  static_cast<long long>(done.sentence->sinceRecognised.elapsed()));
	// The caption shows for as long as its speech lasts, so that the two stay in step.
	if (done.target.captions)
		emit caption(done.target.code, done.captionText, seconds, done.sentence->clipId);
	if (!pcm.isEmpty())
		emit speech(done.target.code, done.sentence->clipId, sampleRate, pcm);
}

// Each stage's time against what it handled: real-time factors for recognition
// and speech (seconds of work per second of audio), a time per sentence for translation.
void LivePipeline::logCosts() const
{
	// 320000 bytes fed during the session are 160000 samples, so 10 s; 2 s of recognition work
	// then gives an RTF of 0.2. Each ratio below is given as 0 when nothing was handled, which
	// avoids dividing by zero.
	const double audioSeconds = double(worker->fedBytes() - recognitionBytesAtStart) / kBytesPerSample / kRate;
	const double recognition = worker->busySeconds() - recognitionBusyAtStart;
	ServiceLog::info("stage costs: recognition on the session's thread %.2f s for %.1f s of audio (RTF %.3f); "
			 "translation %d, %.0f ms "
			 "each after its sentence; speech %.2f s for %.1f s of it (RTF %.3f)",
			 recognition, audioSeconds, audioSeconds > 0 ? recognition / audioSeconds : 0.0,
			 translation.items,
			 translation.items ? 1000.0 * translation.busySeconds / translation.items : 0.0,
			 voice.busySeconds, voice.mediaSeconds,
			 voice.mediaSeconds > 0 ? voice.busySeconds / voice.mediaSeconds : 0.0);
}

bool LivePipeline::firstReport(QSet<QString> &reported, const QString &language)
{
	if (reported.contains(language))
		return false;
	reported.insert(language);
	return true;
}
