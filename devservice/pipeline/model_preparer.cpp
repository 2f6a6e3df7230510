// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/model_preparer.h"

#include <cstdio>

#include <QProcessEnvironment>
#include <QTimer>

#include "common/service_log.h"
#include "models/model_fetcher.h"

namespace {

// Makes sure the models for a set of languages are in the cache and reports on standard output,
// one line per event. prepare() sorts the models into present, forbidden to fetch and wanted, and
// hands the last to the fetcher, whose signals become progress, ready and missing lines. Either
// way onFinished() closes the run: it prints the fallback lines and then emits finished(). The
// first language in the list is the spoken one and the rest are targets, an order all the methods
// that use the list rely on.
void printLine(const QString &line)
{
	std::printf("%s\n", qUtf8Printable(line));
	// Output to a pipe is buffered, so without the flush a program reading these lines would get
	// them late and in bursts.
	std::fflush(stdout);
}

bool offline()
{
	// Unset, empty and "0" allow fetching; any other value forbids it, even "false".
	const QString value = QProcessEnvironment::systemEnvironment().value(QStringLiteral("HF_HUB_OFFLINE"));
	return !value.isEmpty() && value != QLatin1String("0");
}

}

ModelPreparer::ModelPreparer(const ModelCatalogue &catalogue, QObject *parent)
	: QObject(parent), catalogue(catalogue), fetcher(new ModelFetcher(catalogue.store().cache(), this))
{
	connect(fetcher, &ModelFetcher::progress, this,
		[](const QString &repo, const QString &file, qint64 received, qint64 total) {
			printLine(QStringLiteral("progress %1 %2 %3 %4").arg(repo, file).arg(received).arg(total));
		});
	connect(fetcher, &ModelFetcher::ready, this,
		[](const QString &repo) { printLine(QStringLiteral("ready %1").arg(repo)); });
	connect(fetcher, &ModelFetcher::missing, this, &ModelPreparer::onMissing);
	connect(fetcher, &ModelFetcher::finished, this, &ModelPreparer::onFinished);
}

void ModelPreparer::prepare(const QStringList &codes)
{
	languages = codes;
	// Set before the loop, because onMissing() clears it for a model that may not be fetched.
	complete = true;
	QList<ModelReference> wanted;
	for (const ModelReference &model : catalogue.modelsFor(codes)) {
		if (catalogue.store().has(model))
			printLine(QStringLiteral("ready %1").arg(model.repo));
		else if (offline())
			onMissing(model.repo,
				  QStringLiteral("not in the cache, and HF_HUB_OFFLINE forbids fetching it"));
		else
			wanted.append(model);
	}
	if (wanted.isEmpty()) {
		// After the caller has connected to finished().
		QTimer::singleShot(0, this, &ModelPreparer::onFinished);
		return;
	}
	// Only what is absent and may be fetched gets here; the fetcher's finished signal then leads
	// to onFinished().
	fetcher->fetch(wanted);
}

// Reached from prepare() when offline and from the fetcher when it cannot get a model. It does not
// stop the run: the other models go on, and finished() reports false at the end.
void ModelPreparer::onMissing(const QString &repo, const QString &reason)
{
	complete = false;
	printLine(QStringLiteral("missing %1 %2").arg(repo, reason));
	ServiceLog::warning("model %s unavailable (%s); used instead: %s", qUtf8Printable(repo), qUtf8Printable(reason),
			    qUtf8Printable(insteadOf(repo).join(QStringLiteral(", "))));
}

// What serves the languages that model would have served.
QStringList ModelPreparer::insteadOf(const QString &repo) const
{
	QStringList instead;
	// Guards the call to first(), which an empty list does not allow.
	if (languages.isEmpty())
		return instead;
	const QString source = languages.first();
	const auto note = [&instead](const QString &language, ModelCatalogue::Stage stage, const QString &engine) {
		instead.append(QStringLiteral("%1 %2 %3").arg(language, ModelCatalogue::stageName(stage), engine));
	};
	// The engine is asked for afresh, and as the Whisper model is absent the answer is its
	// fallback, for example "en recognition sphinx".
	if (ModelCatalogue::whisper(catalogue.whisperSize()).repo == repo)
		note(source, ModelCatalogue::Stage::Recognition, catalogue.recognitionEngine(source));
	// The loop does not stop at a match, since one model may serve several targets and each of
	// them falls back on its own.
	for (const QString &target : languages.mid(1)) {
		if (ModelCatalogue::translationModel(target).repo == repo)
			note(target, ModelCatalogue::Stage::Translation, catalogue.translationEngine(source, target));
		if (ModelCatalogue::voiceModel(target).repo == repo)
			note(target, ModelCatalogue::Stage::Voice, catalogue.voiceEngine(target));
	}
	return instead;
}

void ModelPreparer::onFinished()
{
	// Printed before the signal, so that the output is complete when a receiver acts on
	// finished().
	printFallbacks();
	emit finished(complete);
}

void ModelPreparer::printFallbacks()
{
	const auto fallback = [](const QString &language, ModelCatalogue::Stage stage, const QString &engine,
				 const char *neural) {
		// "none" differs from the neural engine too, so a stage that nothing serves is also
		// listed, for example "fallback fil recognition none".
		if (engine != QLatin1String(neural))
			printLine(QStringLiteral("fallback %1 %2 %3")
					  .arg(language, ModelCatalogue::stageName(stage), engine));
	};
	if (languages.isEmpty())
		return;
	const QString source = languages.first();
	fallback(source, ModelCatalogue::Stage::Recognition, catalogue.recognitionEngine(source), "whisper");
	for (qsizetype i = 1; i < languages.size(); ++i) {
		const QString &target = languages.at(i);
		// The spoken language as its own target needs no translation, so it gets no line here.
		if (target == source)
			continue;
		// When the source is not English the engine is never "t5", so each target gets a
		// translation line, with "apertium" or "none".
		fallback(target, ModelCatalogue::Stage::Translation, catalogue.translationEngine(source, target), "t5");
		fallback(target, ModelCatalogue::Stage::Voice, catalogue.voiceEngine(target), "piper");
	}
}

void ModelPreparer::printLanguages(const ModelCatalogue &catalogue)
{
	const QString english = QStringLiteral("en");
	for (const QString &language : ModelCatalogue::languages()) {
		// Translation is shown as from English, so English itself has "none"; this does not mean
		// that its other stages are not served.
		const QString translation = language == english ? QStringLiteral("none")
								: catalogue.translationEngine(english, language);
		printLine(QStringLiteral("language %1 recognition=%2 translation=%3 voice=%4")
				  .arg(language, catalogue.recognitionEngine(language), translation,
				       catalogue.voiceEngine(language)));
	}
}
