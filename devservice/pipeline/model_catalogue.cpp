// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/model_catalogue.h"

#include <QFileInfo>

#include "translation/apertium_translator.h"
#include "translation/t5_languages.h"
#include "voices/voice_catalog.h"

namespace {

// Decides which engine serves a language at each stage and which model files that takes. Static
// lookups turn a Whisper size or a language into a ModelReference, invalid when there is no such
// model. The engine methods then ask the store whether that model is present, and otherwise name a
// fallback or "none". modelsFor() gathers the same references into one list without repeats, so
// what gets fetched is what the engine methods look for. Translation models start from English
// only, which is why this code recurs in the checks.
constexpr const char *kEnglish = "en";

// The ONNX exports of Whisper, each with its tokenizer and settings.
struct WhisperModel {
	// The name that whisper() and isWhisperSize() match exactly, so "Base" is not found.
	const char *size;
	const char *repo;
};
constexpr WhisperModel kWhisperModels[] = {
	{"tiny", "Xenova/whisper-tiny"},
	{"base", "onnx-community/whisper-base"},
	{"small", "onnx-community/whisper-small"},
};
// One list serves every size, so a repository added above must hold files under these same paths.
constexpr const char *kWhisperFiles[] = {
	"onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx", "config.json",
	"generation_config.json",  "preprocessor_config.json",       "vocab.json",
	"added_tokens.json",
};
// Languages Whisper was trained on, of those the plug-in offers.
const QStringList kWhisperLanguages = {
	QStringLiteral("ar"), QStringLiteral("bg"), QStringLiteral("zh"), QStringLiteral("hr"), QStringLiteral("cs"),
	QStringLiteral("da"), QStringLiteral("nl"), QStringLiteral("en"), QStringLiteral("fi"), QStringLiteral("fr"),
	QStringLiteral("de"), QStringLiteral("el"), QStringLiteral("hi"), QStringLiteral("id"), QStringLiteral("it"),
	QStringLiteral("ja"), QStringLiteral("ko"), QStringLiteral("ms"), QStringLiteral("no"), QStringLiteral("pl"),
	QStringLiteral("pt"), QStringLiteral("ro"), QStringLiteral("ru"), QStringLiteral("sk"), QStringLiteral("es"),
	QStringLiteral("sv"), QStringLiteral("ta"), QStringLiteral("tr"), QStringLiteral("uk"), QStringLiteral("vi"),
};

// What a T5 engine reads of its model's folder.
constexpr const char *kT5Files[] = {"model.safetensors", "config.json", "spiece.model"};

// The T5 model that translates into the language as well as any, the smallest of those.
QString bestT5(const QString &target, T5Languages::Quality quality)
{
	// The first match wins, so the order of T5Languages::models() settles which of several equal
	// models is taken. The quality must match exactly: asking for Good does not return a Rough
	// model.
	for (const QString &repo : T5Languages::models()) {
		for (const T5Languages::Served &served : T5Languages::servedBy(repo))
			if (served.code == target && served.quality == quality)
				return repo;
	}
	return QString();
}

template<typename Files>
ModelReference referenceOf(const char *repo, const Files &files)
{
	ModelReference reference;
	reference.repo = QString::fromLatin1(repo);
	// Only names are known for these files: size is given as -1 and the digest left empty, whereas
	// voiceModel() fills in both for its model file.
	for (const auto &file : files)
		reference.files.append(ModelFile{QString(file), -1, QByteArray()});
	return reference;
}

}

const QStringList &ModelCatalogue::languages()
{
	// Built once, at the first call, and then shared by reference. "fil" is added here and not to
	// the Whisper list, so it is offered as a language while recognitionEngine() answers "none"
	// for it.
	static const QStringList all = [] {
		QStringList codes = kWhisperLanguages;
		codes.append(QStringLiteral("fil"));
		codes.sort();
		return codes;
	}();
	return all;
}

QString ModelCatalogue::stageName(Stage stage)
{
	switch (stage) {
	case Stage::Recognition:
		return QStringLiteral("recognition");
	case Stage::Translation:
		return QStringLiteral("translation");
	// Voice leaves the switch for the return below, so the function has a value on every path.
	case Stage::Voice:
		break;
	}
	return QStringLiteral("voice");
}

bool ModelCatalogue::isWhisperSize(const QString &size)
{
	for (const WhisperModel &model : kWhisperModels)
		if (size == QLatin1String(model.size))
			return true;
	return false;
}

ModelReference ModelCatalogue::whisper(const QString &size)
{
	for (const WhisperModel &model : kWhisperModels) {
		if (size == QLatin1String(model.size))
			return referenceOf(model.repo, kWhisperFiles);
	}
	// An unknown size gives an empty reference; modelsFor() leaves out a reference that is not
	// valid.
	return ModelReference();
}

ModelReference ModelCatalogue::translationModel(const QString &target)
{
	// A good translation first, then Apertium's where it has the pair, then a rough one.
	QString repo = bestT5(target, T5Languages::Quality::Good);
	// A language with only a Rough model and an Apertium pair from English therefore gets an
	// invalid reference, and translationEngine() goes on to "apertium". The Rough model is chosen
	// only when that pair does not exist.
	if (repo.isEmpty() && ApertiumTranslator::pairFor(QString::fromLatin1(kEnglish), target).isEmpty())
		repo = bestT5(target, T5Languages::Quality::Rough);
	if (repo.isEmpty())
		return ModelReference();
	return referenceOf(repo.toLatin1().constData(), kT5Files);
}

ModelReference ModelCatalogue::voiceModel(const QString &language)
{
	// Piper voices are served for English only; the rest speak with espeak-ng.
	const NeuralVoice *voice = VoiceCatalog::defaultNeuralVoice(language);
	if (!voice)
		return ModelReference();
	ModelReference reference;
	reference.repo = voice->repo;
	// The model file carries its expected size and digest; the configuration file has neither.
	reference.files = {ModelFile{voice->modelFile, voice->modelBytes, voice->modelSha256.toLatin1()},
			   ModelFile{voice->configFile, -1, QByteArray()}};
	return reference;
}

ModelCatalogue::ModelCatalogue(const ModelStore &store, const QString &whisperSize, const QString &sphinxModelDir)
	: models(store), size(whisperSize), sphinxDir(sphinxModelDir)
{
}

// Whisper needs both a language from its list and its model in the store. Failing that, English
// alone can still use PocketSphinx, if its folder exists; "de" without the Whisper model gives
// "none".
QString ModelCatalogue::recognitionEngine(const QString &language) const
{
	if (kWhisperLanguages.contains(language) && models.has(whisper(size)))
		return QStringLiteral("whisper");
	if (language == QLatin1String(kEnglish) && QFileInfo(sphinxDir).isDir())
		return QStringLiteral("sphinx");
	return QStringLiteral("none");
}

QString ModelCatalogue::translationEngine(const QString &source, const QString &target) const
{
	// From any other source the T5 models are passed over, even when one for the target is in the
	// store, and only an Apertium pair can serve.
	if (source == QLatin1String(kEnglish)) {
		const ModelReference model = translationModel(target);
		if (model.isValid() && models.has(model))
			return QStringLiteral("t5");
	}
	if (!ApertiumTranslator::pairFor(source, target).isEmpty())
		return QStringLiteral("apertium");
	return QStringLiteral("none");
}

QString ModelCatalogue::voiceEngine(const QString &language) const
{
	const ModelReference model = voiceModel(language);
	if (model.isValid() && models.has(model))
		return QStringLiteral("piper");
	// The fallback is limited to the languages offered, so one that espeak-ng speaks but
	// languages() lacks still gives "none".
	if (languages().contains(language) && VoiceCatalog::espeakSpeaks(language))
		return QStringLiteral("espeak");
	return QStringLiteral("none");
}

QList<ModelReference> ModelCatalogue::modelsFor(const QStringList &codes) const
{
	QList<ModelReference> needed;
	const auto add = [&needed](const ModelReference &model) {
		// One T5 model can serve several targets, so a reference already listed is not added
		// again.
		if (model.isValid() && !needed.contains(model))
			needed.append(model);
	};
	add(whisper(size));
	for (qsizetype i = 0; i < codes.size(); ++i) {
		// The first code is the spoken language and needs no translation model. {"en", "de"} asks
		// for Whisper, the voice of "en", the translation model for "de" and the voice of "de", as
		// far as each exists; {"de", "en"} asks for no translation model. An empty list leaves
		// Whisper alone.
		if (i > 0 && codes.first() == QLatin1String(kEnglish))
			add(translationModel(codes.at(i)));
		add(voiceModel(codes.at(i)));
	}
	return needed;
}
