// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's translation engines with real models and real
// Apertium pairs: a streamer's sentence per served language comes out with the
// words a translation has, a language an engine cannot write is refused (never
// filled with the English), a broken model file is one clear error, and the
// sessions sharing one model take turns; T5's bfloat16 products match those
// of the same weights in double precision, whatever the shape and threads.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <sentencepiece_processor.h>

#include "models/hub_cache.h"
#include "translation/apertium_translator.h"
#include "translation/bf16_matrix.h"
#include "translation/row_split.h"
#include "translation/t5_engine.h"
#include "translation/t5_languages.h"
#include "translation/t5_translator.h"
#include "translation/t5_vocabulary.h"

namespace {

// Bounds each wait; qWaitFor and QTRY return as soon as their condition holds, so a generous value
// costs time only when an answer fails to come.
constexpr int kAnswerMs = 30000;
// As on a 2-core machine.
constexpr int kThreads = 2;
// Not a hub repository like the two below but a marker in the engine column of the tables, which
// sends a row to ApertiumTranslator instead of engine().
constexpr const char *kApertium = "apertium";
constexpr const char *kT5Small = "google-t5/t5-small";
constexpr const char *kFlanBase = "google/flan-t5-base";

// arrived is kept apart from ok so that a refusal (arrived, not ok) can be told from a timeout
// (neither set).
struct Answer {
	QString text;
	bool ok = false;
	bool arrived = false;
};

// The folder is found through the weights file, so an empty result means the weights are not in
// the cache for the main revision. The vocabulary and configuration are then looked up beside the
// weights.
QString modelFolder(const QString &repo)
{
	const HubCache cache = HubCache::fromEnvironment();
	const QString weights = cache.snapshotFile(repo, cache.commitFor(repo, QStringLiteral("main")),
						   QStringLiteral("model.safetensors"));
	return weights.isEmpty() ? QString() : QFileInfo(weights).path();
}

// A safetensors file of the given header and data bytes.
QByteArray safetensors(const QByteArray &header, const QByteArray &data)
{
	// The format opens with the header's length as eight bytes, lowest first: a header of 300
	// bytes (0x12c) starts with 2c 01 and six zeros. The prefix made here is right for the header
	// given, so a test that wants a wrong one has to change it afterwards.
	QByteArray bytes(8, '\0');
	quint64 length = quint64(header.size());
	for (int i = 0; i < 8; ++i, length >>= 8)
		bytes[i] = char(length & 0xff);
	return bytes + header + data;
}

}

class TranslationTest : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void translatesAStreamersSentence_data();
	void translatesAStreamersSentence();
	void eachLanguageGoesToItsBestModel_data();
	void eachLanguageGoesToItsBestModel();
	void refusesALanguageItCannotTranslateInto_data();
	void refusesALanguageItCannotTranslateInto();
	void piecesAreSentencePiecesOwn_data();
	void piecesAreSentencePiecesOwn();
	void vocabularyCannotWriteOtherScripts_data();
	void vocabularyCannotWriteOtherScripts();
	void sentenceHandedBackIsNoTranslation();
	void brokenModelGivesOneClearError_data();
	void brokenModelGivesOneClearError();
	void sessionsTakeTurns();
	void removedSessionGetsNoAnswers();
	void bfloat16RoundsAsPyTorch_data();
	void bfloat16RoundsAsPyTorch();
	void bfloat16ProductsMatchDoubles_data();
	void bfloat16ProductsMatchDoubles();

private:
	T5Engine *engine(const QString &repo);
	Answer translate(TextTranslator *translator, const QString &text);

	// Keyed by repository. The engines are children of the test object, so the pointers stay valid
	// in all test functions and nothing here deletes them.
	QMap<QString, T5Engine *> engines; // each model loaded once for the whole run
};

// Qt Test runs this before the other functions and skips them if it fails, so a missing model
// shows as one message with the remedy instead of a failure in each row.
void TranslationTest::initTestCase()
{
	for (const char *repo : {kT5Small, kFlanBase})
		QVERIFY2(!modelFolder(QLatin1String(repo)).isEmpty(),
			 qPrintable(QStringLiteral(
					    "%1 is not in the hub cache %2 (parlanta-devservice --fetch fetches it)")
					    .arg(QLatin1String(repo), HubCache::fromEnvironment().root())));
}

T5Engine *TranslationTest::engine(const QString &repo)
{
	// value() gives a null pointer for a repository not yet asked for, which falls through to
	// loading it.
	if (T5Engine *loaded = engines.value(repo))
		return loaded;
	auto *created = new T5Engine(repo, modelFolder(repo), kThreads, this);
	QString error;
	// A failed load only warns, and the engine is stored all the same: it is not loaded again for
	// each row, and the calling test fails at its own check of start().
	if (!created->load(&error))
		qWarning("%s", qPrintable(error));
	engines.insert(repo, created);
	return created;
}

Answer TranslationTest::translate(TextTranslator *translator, const QString &text)
{
	// Shared with the callback because an answer may come after the wait has timed out and this
	// function has returned; a reference to a local Answer would then dangle.
	auto answer = std::make_shared<Answer>();
	translator->translate(text, [answer](const QString &translation, bool ok) {
		answer->text = translation;
		answer->ok = ok;
		answer->arrived = true;
	});
	// Waiting runs the event loop, so answers delivered through it can arrive. On a timeout the
	// default Answer is returned, with ok and arrived false, and the caller's checks fail on that.
	if (!QTest::qWaitFor([&] { return answer->arrived; }, kAnswerMs))
		qWarning("no answer for \"%s\"", qPrintable(text));
	return *answer;
}

void TranslationTest::translatesAStreamersSentence_data()
{
	QTest::addColumn<QString>("engine");
	QTest::addColumn<QString>("language");
	QTest::addColumn<QString>("sentence");
	// Each word must occur somewhere in the translation, whatever its case. They are parts of a
	// sentence rather than the whole of it, so the model stays free in its phrasing: "oubliez" is
	// found in "N'oubliez pas" as well as in "oubliez".
	QTest::addColumn<QStringList>("words");
	// The smallest model whose translation has the words.
	QTest::newRow("German, T5 small")
		<< kT5Small << "de" << "We'll meet again next week." << QStringList{"nächste", "Woche"};
	QTest::newRow("French, T5 small") << kT5Small << "fr" << "Don't forget to subscribe if you enjoyed the video."
					  << QStringList{"oubliez", "abonner", "vidéo"};
	QTest::newRow("Romanian, T5 small")
		<< kT5Small << "ro" << "The game starts in five minutes." << QStringList{"începe", "cinci minute"};
	QTest::newRow("Spanish, Flan-T5 base")
		<< kFlanBase << "es" << "The game starts in five minutes." << QStringList{"juego", "cinco minutos"};
	QTest::newRow("Italian, Flan-T5 base")
		<< kFlanBase << "it" << "The game starts in five minutes." << QStringList{"cinque minuti"};
	QTest::newRow("Portuguese, Flan-T5 base")
		<< kFlanBase << "pt" << "Today we are going to build a small wooden house."
		<< QStringList{"construir", "casa"};
	// The same sentence as in the Portuguese row. Apertium's rows ask for the longer phrase "casa
	// de madera", where that one is content with "casa".
	QTest::newRow("Spanish, Apertium") << kApertium << "es" << "Today we are going to build a small wooden house."
					   << QStringList{"construir", "casa de madera"};
	QTest::newRow("Catalan, Apertium") << kApertium << "ca" << "Today we are going to build a small wooden house."
					   << QStringList{"construirem", "casa de fusta"};
}

void TranslationTest::translatesAStreamersSentence()
{
	QFETCH(QString, engine);
	QFETCH(QString, language);
	QFETCH(QString, sentence);
	QFETCH(QStringList, words);
	std::unique_ptr<TextTranslator> translator;
	// pairFor picks the pair from English into the row's language. The translator does not need an
	// engine or a session, unlike those of T5.
	if (engine == QLatin1String(kApertium)) {
		translator = std::make_unique<ApertiumTranslator>(
			ApertiumTranslator::pairFor(QStringLiteral("en"), language), nullptr);
	} else {
		// The fetched column named engine hides the member function of that name, hence this->.
		T5Engine *shared = this->engine(engine);
		// The model is shared between rows, but each translator has a session of its own, which
		// the engine uses to tell their requests apart.
		translator = std::make_unique<T5Translator>(shared, shared->addSession(), language, nullptr);
	}
	QString error;
	// start() comes before any request: it is where a translator reports that it cannot serve the
	// language.
	QVERIFY2(translator->start(&error), qPrintable(error));
	QVERIFY(translator->usable());
	const Answer answer = translate(translator.get(), sentence);
	QVERIFY(answer.ok);
	// On failure the whole translation is printed, since the missing word alone would not show
	// what the model wrote instead.
	for (const QString &word : words)
		QVERIFY2(answer.text.contains(word, Qt::CaseInsensitive), qPrintable(answer.text));
}

void TranslationTest::eachLanguageGoesToItsBestModel_data()
{
	QTest::addColumn<QString>("language");
	QTest::addColumn<QString>("model");
	// A good translation before a rough one, the smaller model of two as good.
	QTest::newRow("German") << "de" << kT5Small;
	QTest::newRow("French") << "fr" << kT5Small;
	QTest::newRow("Romanian") << "ro" << kT5Small;
	QTest::newRow("Spanish") << "es" << kFlanBase;
	QTest::newRow("Italian") << "it" << kFlanBase;
	QTest::newRow("Portuguese") << "pt" << kFlanBase;
	// An empty model means that bestFor() finds none for the language. Catalan is in this group
	// although it can be translated into: Apertium does that, and this table is about the T5
	// models only.
	QTest::newRow("Russian") << "ru" << "";
	QTest::newRow("Japanese") << "ja" << "";
	QTest::newRow("Catalan") << "ca" << "";
}

void TranslationTest::eachLanguageGoesToItsBestModel()
{
	QFETCH(QString, language);
	QFETCH(QString, model);
	QCOMPARE(T5Languages::bestFor(language), model);
	// The two functions must agree: a model named as best for a language that serves() denies
	// would be chosen and then refuse to start.
	if (!model.isEmpty())
		QVERIFY(T5Languages::serves(model, language));
}

void TranslationTest::refusesALanguageItCannotTranslateInto_data()
{
	QTest::addColumn<QString>("engine");
	QTest::addColumn<QString>("language");
	// Refusal belongs to the model and language together: Spanish is refused here but served by
	// Flan-T5 base in the tables above.
	QTest::newRow("Spanish, T5 small") << kT5Small << "es";
	QTest::newRow("Russian, Flan-T5 base") << kFlanBase << "ru";
	QTest::newRow("Japanese, Flan-T5 base") << kFlanBase << "ja";
	QTest::newRow("Chinese, Flan-T5 base") << kFlanBase << "zh";
	// The reverse of the T5 rows: French and German are served by T5 small, yet with English as
	// the source this engine has to refuse them.
	QTest::newRow("French, Apertium") << kApertium << "fr";
	QTest::newRow("German, Apertium") << kApertium << "de";
}

void TranslationTest::refusesALanguageItCannotTranslateInto()
{
	QFETCH(QString, engine);
	QFETCH(QString, language);
	std::unique_ptr<TextTranslator> translator;
	if (engine == QLatin1String(kApertium)) {
		translator = std::make_unique<ApertiumTranslator>(
			ApertiumTranslator::pairFor(QStringLiteral("en"), language), nullptr);
	} else {
		T5Engine *shared = this->engine(engine);
		// The engine is asked directly as well, so that a refusal by start() cannot come merely
		// from a model that failed to load while serves() wrongly says yes.
		QVERIFY(!shared->serves(language));
		translator = std::make_unique<T5Translator>(shared, shared->addSession(), language, nullptr);
	}
	QString error;
	QVERIFY(!translator->start(&error));
	QVERIFY(!error.isEmpty());
	QVERIFY(!translator->usable());
	// Asked all the same, it answers with no translation, not with the English.
	const Answer answer = translate(translator.get(), QStringLiteral("Thanks for the follow!"));
	// The callback has to run even though start() failed; without this check a lost request would
	// look the same as a refusal, since ok is false and the text empty in both.
	QVERIFY(answer.arrived);
	QVERIFY(!answer.ok);
	QVERIFY(answer.text.isEmpty());
}

void TranslationTest::piecesAreSentencePiecesOwn_data()
{
	QTest::addColumn<QString>("model");
	QTest::addColumn<QString>("text");
	// Besides plain sentences there are runs of spaces, a tab and a newline, accents, scripts the
	// vocabulary lacks, an emoji, compatibility characters (a ligature, a fraction, full-width
	// letters) and the empty text. These are where a tokenizer's normalization is easiest to get
	// wrong.
	const QStringList texts{
		"translate English to German: We'll meet again next week.",
		"Don't forget to subscribe if you enjoyed the video!!",
		"  Thank   you all\tfor watching,\nsee you tomorrow.  ",
		"Vergessen Sie nicht, sich zu abonnieren: Größe, Straße, Übung.",
		"N'oubliez pas de vous abonner à la chaîne, s'il vous plaît.",
		"Vă mulţumesc tuturor, ne vedem mâine în cinci minute.",
		"Nos vemos mañana en São Paulo, ¿verdad?",
		"Увидимся на следующей неделе.",
		"来週また会いましょう。",
		"GG wp 🎉 100% ﬁne ½ ＡＢＣ",
		"",
	};
	for (const char *model : {kT5Small, kFlanBase}) {
		// Only the row's name is cut, to 24 characters; the test gets the whole text.
		for (const QString &text : texts)
			QTest::addRow("%s: %s", model, qPrintable(text.left(24))) << QString::fromLatin1(model) << text;
	}
}

// The service reads the vocabulary itself; SentencePiece cuts the text into the same pieces.
void TranslationTest::piecesAreSentencePiecesOwn()
{
	QFETCH(QString, model);
	QFETCH(QString, text);
	const QString path = modelFolder(model) + QStringLiteral("/spiece.model");
	T5Vocabulary vocabulary;
	QString error;
	QVERIFY2(vocabulary.load(path, &error), qPrintable(error));
	sentencepiece::SentencePieceProcessor reference;
	QVERIFY(reference.Load(QFile::encodeName(path).toStdString()).ok());
	// Equal sizes and the same unknown id are checked first, since piece ids can be compared only
	// if both readers number the pieces alike.
	QCOMPARE(vocabulary.size(), reference.GetPieceSize());
	QCOMPARE(vocabulary.unknown(), reference.unk_id());
	std::vector<int> expected;
	QVERIFY(reference.Encode(text.toStdString(), &expected).ok());
	const std::vector<int> pieces = vocabulary.encode(text);
	// The ids themselves are compared, not just the joined text: another cut of the same text
	// would decode to the same words but give the model input it was not trained on.
	QCOMPARE(QList<int>(pieces.cbegin(), pieces.cend()), QList<int>(expected.cbegin(), expected.cend()));
	// The way back is checked only without unknown pieces, since such a piece does not tell which
	// characters it stood for. Even then the text returns normalized: "ＡＢＣ" as "ABC", and "Thank
	// you all\tfor" as "Thank you all for".
	if (std::find(pieces.cbegin(), pieces.cend(), vocabulary.unknown()) == pieces.cend())
		QCOMPARE(vocabulary.decode(pieces), text.normalized(QString::NormalizationForm_KC).simplified());
}

void TranslationTest::vocabularyCannotWriteOtherScripts_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<bool>("writable");
	QTest::newRow("German") << "Wir sehen uns nächste Woche." << true;
	QTest::newRow("French") << "Merci à tous, à la semaine prochaine." << true;
	QTest::newRow("Romanian") << "Ne vedem săptămâna viitoare." << true;
	QTest::newRow("Russian") << "Увидимся на следующей неделе." << false;
	QTest::newRow("Japanese") << "来週また会いましょう。" << false;
	QTest::newRow("Chinese") << "下周见。" << false;
	// One letter without a piece is enough to make a sentence unwritable, even if all the others
	// have theirs.
	QTest::newRow("Spanish ñ") << "Nos vemos mañana." << false;
}

// Why Russian, Japanese and Chinese are refused: Flan-T5 shares T5's vocabulary,
// which has no pieces for them (nor for ñ).
void TranslationTest::vocabularyCannotWriteOtherScripts()
{
	QFETCH(QString, text);
	QFETCH(bool, writable);
	T5Vocabulary vocabulary;
	QString error;
	QVERIFY2(vocabulary.load(modelFolder(QLatin1String(kFlanBase)) + QStringLiteral("/spiece.model"), &error),
		 qPrintable(error));
	const std::vector<int> pieces = vocabulary.encode(text);
	// Writable means that no piece is the unknown one. The comparison with the column makes both
	// directions count: a vocabulary that suddenly covered Russian would fail here too.
	QCOMPARE(std::find(pieces.cbegin(), pieces.cend(), vocabulary.unknown()) == pieces.cend(), writable);
}

void TranslationTest::sentenceHandedBackIsNoTranslation()
{
	T5Engine *shared = engine(QLatin1String(kFlanBase));
	// German is served by Flan-T5 base, so start() succeeds, even though bestFor() prefers T5
	// small for it. The refusal below therefore concerns this one sentence, not the language.
	T5Translator translator(shared, shared->addSession(), QStringLiteral("de"), nullptr);
	QString error;
	QVERIFY2(translator.start(&error), qPrintable(error));
	// Flan-T5 base hands this one back in English.
	const Answer answer = translate(&translator, QStringLiteral("Happy birthday to my best friend!"));
	QVERIFY(answer.arrived);
	// The model does produce text here; the translator has to notice that it is the source again
	// and report no translation. If it comes through after all, the message shows it.
	QVERIFY2(!answer.ok, qPrintable(answer.text));
	QVERIFY(answer.text.isEmpty());
}

void TranslationTest::brokenModelGivesOneClearError_data()
{
	// The one file left out of the copied folder; empty when both the configuration and the
	// vocabulary are there.
	QTest::addColumn<QString>("missing");
	QTest::addColumn<QByteArray>("weights"); // written as model.safetensors unless empty
	QTest::addColumn<QString>("named");      // what the error must name
	// Empty weights mean that no model.safetensors is written at all, which is how the row gets
	// its missing file.
	QTest::newRow("no weights") << "" << QByteArray() << "model.safetensors";
	// The weights are a single byte, so they are broken too. The error must still name the
	// vocabulary, as it must name the configuration in the next row.
	QTest::newRow("no vocabulary") << "spiece.model" << QByteArray("x") << "spiece.model";
	QTest::newRow("no configuration") << "config.json" << QByteArray("x") << "config.json";
	// Three bytes do not even fill the eight of the length field.
	QTest::newRow("too short") << "" << QByteArray("abc") << "model.safetensors";
	// The length's lowest byte goes from 2 to 255 while only the two bytes of "{}" follow, so
	// reading the header as announced would run past the end.
	QTest::newRow("header longer than the file")
		<< "" << safetensors("{}", {}).replace(0, 1, "\xff") << "header length";
	// The length is right for this cut-off header, which leaves the parsing as the step that
	// fails.
	QTest::newRow("header not JSON") << "" << safetensors("{\"shared.weight\":", {}) << "not JSON";
	// Four F32 values need 16 bytes, as the offsets say, but only eight data bytes follow the
	// header.
	QTest::newRow("tensor outside the file")
		<< ""
		<< safetensors(R"({"shared.weight":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", "12345678")
		<< "shared.weight";
	// The offsets and the eight bytes fit one I64 value, so the type alone is at fault.
	QTest::newRow("unknown type")
		<< ""
		<< safetensors(R"({"shared.weight":{"dtype":"I64","shape":[1],"data_offsets":[0,8]}})", "12345678")
		<< "I64";
	// A sound tensor under a name the model does not look for.
	QTest::newRow("tensor missing")
		<< "" << safetensors(R"({"other":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", "12345678")
		<< "shared.weight";
	// Two F32 values fill the eight bytes exactly, so the file agrees with itself and only the
	// comparison with the shape the model needs can reject it.
	QTest::newRow("tensor of another shape")
		<< ""
		<< safetensors(R"({"shared.weight":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})", "12345678")
		<< "shape";
}

void TranslationTest::brokenModelGivesOneClearError()
{
	QFETCH(QString, missing);
	QFETCH(QByteArray, weights);
	QFETCH(QString, named);
	const QDir source(modelFolder(QLatin1String(kT5Small)));
	QTemporaryDir folder;
	// The real files of T5 small are copied, so that each row breaks only what it means to break.
	for (const char *file : {"config.json", "spiece.model"}) {
		if (missing != QLatin1String(file))
			QVERIFY(QFile::copy(source.filePath(QLatin1String(file)),
					    folder.filePath(QLatin1String(file))));
	}
	if (!weights.isEmpty()) {
		// The file object ends with this block, which closes the file and puts its bytes on disk
		// before the engine reads them.
		QFile file(folder.filePath(QStringLiteral("model.safetensors")));
		QVERIFY(file.open(QIODevice::WriteOnly));
		file.write(weights);
	}
	T5Engine broken(QLatin1String(kT5Small), folder.path(), kThreads, nullptr);
	QString error;
	QVERIFY(!broken.load(&error));
	QVERIFY(!broken.isLoaded());
	// Naming both the model and the culprit lets the reader of a log act on the one line; the
	// check below keeps it to one line.
	QVERIFY2(error.contains(QLatin1String(kT5Small)) && error.contains(named), qPrintable(error));
	QVERIFY2(!error.contains(QLatin1Char('\n')), qPrintable(error));
	// A session can be added to an engine that is not loaded, so the translator must itself refuse
	// to start. It is declared after the engine and so destroyed before it.
	T5Translator translator(&broken, broken.addSession(), QStringLiteral("de"), nullptr);
	QVERIFY(!translator.start(&error));
}

// Two sessions on one model: the second's sentences do not wait behind all of the first's.
void TranslationTest::sessionsTakeTurns()
{
	T5Engine *shared = engine(QLatin1String(kT5Small));
	T5Translator first(shared, shared->addSession(), QStringLiteral("de"), nullptr);
	T5Translator second(shared, shared->addSession(), QStringLiteral("fr"), nullptr);
	QString error;
	QVERIFY(first.start(&error));
	QVERIFY(second.start(&error));
	const QStringList sentences{"Thanks for the follow!", "The game starts in five minutes.",
				    "Can you hear me well?"};
	QStringList order;
	// All three of a's sentences are handed over before the first of b's, so only the engine's own
	// turn-taking can bring b0 forward.
	for (const auto &[name, translator] : {std::pair{"a", &first}, std::pair{"b", &second}}) {
		for (int i = 0; i < sentences.size(); ++i) {
			// The tag is made at the time of the request, "a0" for the first session's first
			// sentence. A failed answer gets "!" added, so the comparison below fails and shows
			// which one it was.
			translator->translate(sentences.at(i), [&order, tag = QStringLiteral("%1%2").arg(name).arg(i)](
								       const QString &, bool ok) {
				order.append(ok ? tag : tag + QStringLiteral("!"));
			});
		}
	}
	QTRY_COMPARE_WITH_TIMEOUT(order.size(), 6, kAnswerMs);
	// Serving in order of arrival would give a0, a1, a2, b0, b1, b2 instead. Within a session the
	// order of the sentences is kept.
	QCOMPARE(order, (QStringList{"a0", "b0", "a1", "b1", "a2", "b2"}));
}

void TranslationTest::removedSessionGetsNoAnswers()
{
	T5Engine *shared = engine(QLatin1String(kT5Small));
	// The id is kept because removeSession() needs it later; the other session's id is not needed
	// again.
	const int leaving = shared->addSession();
	T5Translator gone(shared, leaving, QStringLiteral("de"), nullptr);
	T5Translator staying(shared, shared->addSession(), QStringLiteral("de"), nullptr);
	QString error;
	QVERIFY(gone.start(&error));
	QVERIFY(staying.start(&error));
	int goneAnswers = 0;
	for (int i = 0; i < 4; ++i)
		gone.translate(QStringLiteral("Welcome to the stream, everyone."),
			       [&](const QString &, bool) { ++goneAnswers; });
	// The removal follows the requests directly, with no event loop run in between, so answers
	// already under way must be dropped as well as sentences still waiting.
	shared->removeSession(leaving);
	// This also gives late answers their chance: the event loop runs until the remaining session
	// has been served, and only then is the count of the removed one checked. The engine must
	// still work for the others after a removal.
	const Answer answer = translate(&staying, QStringLiteral("The game starts in five minutes."));
	QVERIFY(answer.ok);
	QVERIFY2(answer.text.contains(QStringLiteral("fünf Minuten")), qPrintable(answer.text));
	QCOMPARE(goneAnswers, 0);
}

void TranslationTest::bfloat16RoundsAsPyTorch_data()
{
	// The floats are given as bit patterns, since the cases turn on single bits and a NaN could
	// not be written as an ordinary literal.
	QTest::addColumn<quint32>("floatBits");
	QTest::addColumn<quint16>("expected");
	QTest::newRow("exact") << 0x3f800000u << quint16(0x3f80);
	// bfloat16 keeps the upper 16 bits. The dropped half is 0x7fff here, just under the midpoint
	// 0x8000, so the upper half stays as it is.
	QTest::newRow("below half") << 0x3f807fffu << quint16(0x3f80);
	// Exactly on the midpoint the even neighbour wins: 0x3f80 is even and stays, while 0x3f81 in
	// the next row is odd and goes up to 0x3f82. Always rounding ties up would give 0x3f81 here.
	QTest::newRow("half to even, down") << 0x3f808000u << quint16(0x3f80);
	QTest::newRow("half to even, up") << 0x3f818000u << quint16(0x3f82);
	QTest::newRow("above half") << 0x3f808001u << quint16(0x3f81);
	QTest::newRow("negative") << 0xbf818000u << quint16(0xbf82);
	// The upper half 0x7f7f is rounded up, and the carry runs through the mantissa into the
	// exponent, giving 0x7f80, which is infinity.
	QTest::newRow("largest float to infinity") << 0x7f7fffffu << quint16(0x7f80);
	QTest::newRow("infinity") << 0xff800000u << quint16(0xff80);
	// The only mantissa bit set is in the half that is dropped, so plain rounding would give
	// 0x7f80 and turn the NaN into infinity; NaNs need a case of their own.
	QTest::newRow("signalling NaN stays NaN") << 0x7f800001u << quint16(0x7fc0);
	QTest::newRow("smallest subnormal") << 0x00000001u << quint16(0x0000);
}

void TranslationTest::bfloat16RoundsAsPyTorch()
{
	QFETCH(quint32, floatBits);
	QFETCH(quint16, expected);
	float value;
	// Copying the bytes is the defined way to read the bits as a float; a pointer cast would break
	// the aliasing rules.
	std::memcpy(&value, &floatBits, sizeof value);
	QCOMPARE(Bf16Matrix::fromFloat(value), expected);
}

void TranslationTest::bfloat16ProductsMatchDoubles_data()
{
	QTest::addColumn<int>("rows");
	QTest::addColumn<int>("columns");
	QTest::addColumn<int>("inputRows");
	QTest::addColumn<int>("outputs");
	QTest::addColumn<int>("threads");
	// The decoder's step (one input row), the encoder's sentence (several), the
	// logits of the first rows only, columns past the last whole vector, and
	// more threads than rows (some get none).
	QTest::newRow("one row, one thread") << 96 << 64 << 1 << 96 << 1;
	// 97 rows cannot be shared equally among three threads, so the parts differ in size.
	QTest::newRow("one row, three threads") << 97 << 64 << 1 << 97 << 3;
	QTest::newRow("several rows, two threads") << 50 << 96 << 5 << 50 << 2;
	// The matrix has 40 rows but only 33 outputs are asked for.
	QTest::newRow("first rows only") << 40 << 32 << 3 << 33 << 3;
	// 45 is not a multiple of 8 or 16, so a loop over whole vectors leaves columns over.
	QTest::newRow("columns past the vectors") << 17 << 45 << 2 << 17 << 2;
	QTest::newRow("more threads than rows") << 3 << 64 << 1 << 3 << 4;
}

// Each case runs a few products with pauses between them longer than the
// helpers spin, so that they go to sleep and are woken as well as found spinning.
void TranslationTest::bfloat16ProductsMatchDoubles()
{
	QFETCH(int, rows);
	QFETCH(int, columns);
	QFETCH(int, inputRows);
	QFETCH(int, outputs);
	QFETCH(int, threads);
	std::vector<std::uint16_t> values(std::size_t(rows) * std::size_t(columns));
	// A sine gives the same mixed signs and sizes, between -2 and 2, on each run. The weights are
	// rounded here already, so the reference below uses exactly the values the matrix has, and the
	// rounding does not count as an error.
	for (std::size_t i = 0; i < values.size(); ++i)
		values[i] = Bf16Matrix::fromFloat(float(std::sin(double(i) * 0.37)) * 2.0f);
	std::vector<float> input(std::size_t(inputRows) * std::size_t(columns));
	for (std::size_t i = 0; i < input.size(); ++i)
		input[i] = float(std::cos(double(i) * 0.11));
	const Bf16Matrix matrix(rows, columns, values);
	// One split serves all four rounds, so its helpers live through the pauses instead of starting
	// afresh for each product.
	RowSplit split(threads);
	for (int round = 0; round < 4; ++round) {
		// New in each round and filled with -1, so that an output no thread wrote shows up instead
		// of passing with the previous round's right value.
		std::vector<float> output(std::size_t(inputRows) * std::size_t(outputs), -1.0f);
		matrix.multiply(input.data(), inputRows, output.data(), outputs, split);
		for (int r = 0; r < inputRows; ++r) {
			for (int o = 0; o < outputs; ++o) {
				// The reference is a plain sum in double precision over matrix row o and input row
				// r. Both are stored row by row: with 64 columns, column 3 of row 2 is at 2 * 64 +
				// 3 = 131.
				double expected = 0;
				for (int i = 0; i < columns; ++i)
					expected += double(Bf16Matrix::toFloat(values[std::size_t(o) * columns + i])) *
						    double(input[std::size_t(r) * columns + i]);
				// The results are packed by the outputs asked for, not by the matrix's rows: with
				// 33 outputs of 40 rows, the second input row's results start at 33.
				const float got = output[std::size_t(r) * outputs + o];
				// The allowance grows with the number of terms added in single precision: 0.0064
				// for 64 columns. Bit equality cannot be asked for, as the order of the additions
				// may differ between shapes and vector widths.
				QVERIFY2(std::abs(got - expected) < 1e-4 * columns,
					 qPrintable(QStringLiteral("row %1, output %2: %3 instead of %4")
							    .arg(r)
							    .arg(o)
							    .arg(got)
							    .arg(expected)));
			}
		}
		// The 2 ms pauses follow rounds 0 and 2, so rounds 1 and 3 have to wake the helpers, while
		// round 2 follows round 1 without a pause.
		std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? 2 : 0));
	}
}

// Runs under a QCoreApplication: there is an event loop for the answers but no display is needed.
// The moc output is included below because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TranslationTest)
#include "tst_translation.moc"
