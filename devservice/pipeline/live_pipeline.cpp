// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/live_pipeline.h"

#include <algorithm>

#include <QJsonObject>
#include <QPointer>

#include "common/json_read.h"
#include "common/service_log.h"
#include "pipeline/live_engines.h"
#include "speech_recognizer.h"
#include "speech_synthesizer.h"
#include "pipeline/speech_worker.h"
#include "translator.h"

namespace {

constexpr const char *kRecognisedLanguage = "en";
// Display time of a caption that has no speech to follow: about a reading pace.
constexpr double kSecondsPerCharacter = 0.07;
constexpr double kMinCaptionSeconds = 1.5;
constexpr int kBytesPerSample = 2;

QString asSentence(const QString &words)
{
	QString text = words;
	if (!text.isEmpty())
		text[0] = text.at(0).toUpper();
	return text;
}

double readingSeconds(const QString &text)
{
	return std::max(kMinCaptionSeconds, text.size() * kSecondsPerCharacter);
}

}

LivePipeline::LivePipeline(SpeechWorker *worker, LiveEngines *engines, QObject *parent)
	: QObject(parent), worker(worker), synthesizer(new SpeechSynthesizer(nullptr)), engines(engines)
{
	synthesizer->moveToThread(worker->workerThread());
	connect(worker->recognizer(), &SpeechRecognizer::partial, this, &LivePipeline::onPartial);
	connect(worker->recognizer(), &SpeechRecognizer::utterance, this, &LivePipeline::onUtterance);
	connect(synthesizer, &SpeechSynthesizer::synthesized, this, &LivePipeline::onSynthesized);
}

LivePipeline::~LivePipeline()
{
	worker->recognizer()->disconnect(this);
	synthesizer->disconnect(this);
	// Its clips in progress end with it, on its own thread.
	synthesizer->deleteLater();
}

void LivePipeline::configure(const QString &source, const QJsonArray &targetLanguages, const QString &captionMode)
{
	if (source != sourceLanguage && source != QLatin1String(kRecognisedLanguage))
		ServiceLog::warning("live recognition is English only; the source language \"%s\" is heard as English",
				    qUtf8Printable(source));
	sourceLanguage = source;
	originalCaptions = captionMode == QLatin1String("original");
	targets.clear();
	for (const QJsonValue &value : targetLanguages) {
		const QJsonObject object = value.toObject();
		Target target;
		target.code = JsonRead::stringOr(object, QStringLiteral("code"));
		target.captions = JsonRead::boolOr(object, QStringLiteral("captions"), false);
		target.dubbing = JsonRead::boolOr(object, QStringLiteral("dubbing"), false);
		if (!target.code.isEmpty() && (target.captions || target.dubbing))
			targets.append(target);
	}
}

void LivePipeline::feed(const QByteArray &pcm)
{
	worker->feed(pcm);
}

void LivePipeline::onPartial(const QString &text)
{
	emit interim(asSentence(text));
}

Translator *LivePipeline::translatorFor(const QString &language)
{
	Translator *translator = engines->translatorFor(QString::fromLatin1(kRecognisedLanguage), language);
	if (translator && translator->usable())
		return translator;
	if (firstReport(reportedUntranslatable, language))
		ServiceLog::warning(
			"no local translation from English to \"%s\": its captions carry the recognised text",
			qUtf8Printable(language));
	return nullptr;
}

void LivePipeline::onUtterance(const QString &words)
{
	auto sentence = std::make_shared<Sentence>();
	sentence->clipId = nextClipId++;
	sentence->sinceRecognised.start();
	sentence->text = asSentence(words);
	QList<QPair<QString, Translator *>> requests;
	for (const Target &target : targets) {
		if (target.code == QLatin1String(kRecognisedLanguage)) {
			sentence->translations.insert(target.code, sentence->text);
			sentence->translated.insert(target.code);
		} else if (Translator *translator = translatorFor(target.code)) {
			requests.append({target.code, translator});
		} else {
			sentence->translations.insert(target.code, sentence->text);
		}
	}
	sentence->waiting = static_cast<int>(requests.size());
	if (requests.isEmpty()) {
		deliver(sentence);
		return;
	}
	QPointer<LivePipeline> self(this);
	for (const auto &[language, translator] : requests) {
		translator->translate(sentence->text, [self, sentence, language = language,
						       translator = translator](const QString &translation) {
			if (!self)
				return;
			sentence->translations.insert(language, translation);
			// A pair that failed on the way hands back the text itself, which is no speech in that language.
			if (translator->usable())
				sentence->translated.insert(language);
			if (--sentence->waiting == 0)
				self->deliver(sentence);
		});
	}
}

void LivePipeline::deliver(const std::shared_ptr<Sentence> &sentence)
{
	ServiceLog::debug("sentence %d: \"%s\", translated in %lld ms", sentence->clipId,
			  qUtf8Printable(sentence->text), static_cast<long long>(sentence->sinceRecognised.elapsed()));
	QJsonObject translations;
	for (auto entry = sentence->translations.cbegin(); entry != sentence->translations.cend(); ++entry)
		translations.insert(entry.key(), entry.value());
	emit finalText(sentence->text, translations);
	for (const Target &target : targets) {
		const QString captionText = originalCaptions ? sentence->text
							     : sentence->translations.value(target.code);
		if (target.dubbing && sentence->translated.contains(target.code)) {
			speak(sentence, target, captionText);
			continue;
		}
		if (target.dubbing && firstReport(reportedUnspoken, target.code))
			ServiceLog::warning("no speech in \"%s\" without a local translation",
					    qUtf8Printable(target.code));
		if (target.captions)
			emit caption(target.code, captionText, readingSeconds(captionText), sentence->clipId);
	}
}

void LivePipeline::speak(const std::shared_ptr<Sentence> &sentence, const Target &target, const QString &captionText)
{
	const int request = nextRequest++;
	speaking.insert(request, Speech{sentence, target, captionText});
	const QString speech = sentence->translations.value(target.code);
	SpeechSynthesizer *onThread = synthesizer;
	const QString voice = target.code;
	QMetaObject::invokeMethod(
		synthesizer, [onThread, request, voice, speech] { onThread->synthesize(request, voice, speech); },
		Qt::QueuedConnection);
}

void LivePipeline::onSynthesized(int request, const QByteArray &pcm, int sampleRate)
{
	const Speech done = speaking.take(request);
	if (!done.sentence)
		return;
	const double seconds = pcm.isEmpty() ? readingSeconds(done.captionText)
					     : double(pcm.size()) / kBytesPerSample / sampleRate;
	ServiceLog::debug("sentence %d: %.2f s of speech in \"%s\" after %lld ms", done.sentence->clipId, seconds,
			  qUtf8Printable(done.target.code),
			  static_cast<long long>(done.sentence->sinceRecognised.elapsed()));
	// The caption shows for as long as its speech lasts, so that the two stay in step.
	if (done.target.captions)
		emit caption(done.target.code, done.captionText, seconds, done.sentence->clipId);
	if (!pcm.isEmpty())
		emit speech(done.target.code, done.sentence->clipId, sampleRate, pcm);
}

bool LivePipeline::firstReport(QSet<QString> &reported, const QString &language)
{
	if (reported.contains(language))
		return false;
	reported.insert(language);
	return true;
}
