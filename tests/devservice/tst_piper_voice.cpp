// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's neural voice: a real Piper voice (LJSpeech, from
// the hub cache) speaking through libespeak-ng's phonemes and onnxruntime.
// Speech must be audible, at the voice's rate and about as long as its text;
// punctuation must reach the model as Piper feeds it; texts with nothing to
// say, and broken voice files, must end in an answer, not a hang or a crash;
// sessions sharing the one loaded voice must take turns; each language must
// get the neural voice where one is loaded, espeak-ng where it has one.
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

#include "common/language_info.h"
#include "models/hub_cache.h"
#include "voices/espeak_phonemizer.h"
#include "voices/espeak_synthesizer.h"
#include "voices/piper_synthesizer.h"
#include "voices/piper_voice.h"
#include "voices/piper_voice_worker.h"
#include "voices/shared_voices.h"
#include "voices/voice_catalog.h"

namespace {

using Phonemes = EspeakPhonemizer::Phonemes;

// A file of the voice repository's main snapshot in the hub cache; empty when it is not there.
QString cachedFile(const QString &repo, const QString &file)
{
	const HubCache cache = HubCache::fromEnvironment();
	return cache.snapshotFile(repo, cache.commitFor(repo, QStringLiteral("main")), file);
}

constexpr int kSpeechWaitMs = 60000;
constexpr int kBytesPerSample = 2;
// Read speech runs at about 12 to 20 characters a second; the bounds allow
// for pauses at punctuation and for short words.
constexpr double kMinSecondsPerCharacter = 0.03;
constexpr double kMaxSecondsPerCharacter = 0.15;
constexpr double kMinSpeechRms = 1000.0;

double rmsOf(const QByteArray &pcm)
{
	const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
	const qsizetype count = pcm.size() / kBytesPerSample;
	double sum = 0;
	for (qsizetype i = 0; i < count; ++i)
		sum += double(samples[i]) * samples[i];
	return count ? std::sqrt(sum / count) : 0;
}

QString oneLine(const QString &text)
{
	return text.simplified();
}

}

class TestPiperVoice : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();

	void speechIsAudibleAtTheVoicesRateAndAsLongAsItsText_data();
	void speechIsAudibleAtTheVoicesRateAndAsLongAsItsText();
	void punctuationReachesTheModelAsPiperFeedsIt_data();
	void punctuationReachesTheModelAsPiperFeedsIt();
	void modelInputIsFramedAndPaddedAsPiperDoes();
	void aTextWithNothingToSayIsAnsweredWithNoSpeech_data();
	void aTextWithNothingToSayIsAnsweredWithNoSpeech();
	void aBrokenVoiceIsRefusedWithOneLineNamingItsFile_data();
	void aBrokenVoiceIsRefusedWithOneLineNamingItsFile();
	void sessionsSharingTheVoiceTakeTurns_data();
	void sessionsSharingTheVoiceTakeTurns();
	void aSessionThatGoesTakesItsQueueWithIt();
	void twoVoicesSpeakAtOnce();
	void eachLanguageSpeaksWithTheBestVoiceAtHand();

private:
	QString modelPath;
	QString configPath;
	std::shared_ptr<const PiperVoice> voice;
	std::shared_ptr<PiperVoiceWorker> worker;
};

void TestPiperVoice::initTestCase()
{
	const NeuralVoice *english = VoiceCatalog::defaultNeuralVoice(QStringLiteral("en"));
	QVERIFY(english);
	modelPath = cachedFile(english->repo, english->modelFile);
	configPath = cachedFile(english->repo, english->configFile);
	QVERIFY2(!modelPath.isEmpty() && !configPath.isEmpty(),
		 qPrintable(QStringLiteral("%1 is not in the hub cache: parlanta-devservice --prepare en fetches it")
				    .arg(english->name)));
	QString error;
	voice = PiperVoice::load(modelPath, configPath, &error);
	QVERIFY2(voice, qPrintable(error));
	worker = std::make_shared<PiperVoiceWorker>(voice);
}

void TestPiperVoice::cleanupTestCase()
{
	// The worker's thread ends here, while Qt Test still runs the test, not in
	// the test object's destruction after it.
	worker.reset();
}

void TestPiperVoice::speechIsAudibleAtTheVoicesRateAndAsLongAsItsText_data()
{
	QTest::addColumn<QString>("text");
	QTest::newRow("one sentence") << QStringLiteral("The weather is nice today.");
	QTest::newRow("several sentences with punctuation")
		<< QStringLiteral("Good evening, everyone! Are you ready? Here is the plan: first the news; then, "
				  "the weather.");
	QTest::newRow("characters espeak cannot say")
		<< QStringLiteral("We meet at ten \u2603 \U0001F600 \u0007 o'clock \u200B\uFFFD tonight.");
	QTest::newRow("no final punctuation") << QStringLiteral("thank you for watching");
}

void TestPiperVoice::speechIsAudibleAtTheVoicesRateAndAsLongAsItsText()
{
	QFETCH(QString, text);
	PiperSynthesizer synthesizer(worker, nullptr);
	QSignalSpy spy(&synthesizer, &SpeechSynthesizer::synthesized);
	synthesizer.synthesize(7, text);
	QVERIFY(spy.wait(kSpeechWaitMs));
	const QByteArray pcm = spy.at(0).at(1).toByteArray();
	QCOMPARE(spy.at(0).at(0).toInt(), 7);
	QCOMPARE(spy.at(0).at(2).toInt(), voice->config().sampleRate);
	QCOMPARE(voice->config().sampleRate, 22050);
	const double seconds = double(pcm.size()) / kBytesPerSample / voice->sampleRate();
	const double characters = text.simplified().size();
	const double rms = rmsOf(pcm);
	qInfo("%.2f s of speech for %d characters, RMS %.0f", seconds, int(characters), rms);
	QVERIFY2(seconds >= characters * kMinSecondsPerCharacter && seconds <= characters * kMaxSecondsPerCharacter,
		 qPrintable(QStringLiteral("%1 s for %2 characters").arg(seconds).arg(characters)));
	QVERIFY2(rms >= kMinSpeechRms, qPrintable(QStringLiteral("RMS %1").arg(rms)));
}

void TestPiperVoice::punctuationReachesTheModelAsPiperFeedsIt_data()
{
	QTest::addColumn<QString>("text");
	// What each sentence's phonemes must end with, and hold within, in order.
	QTest::addColumn<QStringList>("endings");
	QTest::addColumn<QStringList>("within");
	QTest::newRow("sentence ends") << QStringLiteral("It is late. Are you tired? Go to bed!")
				       << QStringList{".", "?", "!"} << QStringList{"", "", ""};
	QTest::newRow("clause marks keep a space after them") << QStringLiteral("First, the news: rain; then sun.")
							      << QStringList{"."} << QStringList{QStringLiteral(", ")};
	QTest::newRow("colon and semicolon") << QStringLiteral("Note this: we stop; we rest.") << QStringList{"."}
					     << QStringList{QStringLiteral(": ")};
	QTest::newRow("semicolon")
		<< QStringLiteral("We stop; we rest.") << QStringList{"."} << QStringList{QStringLiteral("; ")};
	QTest::newRow("no final mark") << QStringLiteral("hello there") << QStringList{""} << QStringList{""};
}

void TestPiperVoice::punctuationReachesTheModelAsPiperFeedsIt()
{
	QFETCH(QString, text);
	QFETCH(QStringList, endings);
	QFETCH(QStringList, within);
	std::vector<Phonemes> sentences;
	QString error;
	QVERIFY2(voice->phonemize(text, &sentences, &error), qPrintable(error));
	QCOMPARE(qsizetype(sentences.size()), endings.size());
	for (qsizetype i = 0; i < endings.size(); ++i) {
		const QString phonemes = QString::fromStdU32String(sentences[size_t(i)]);
		qInfo("%s", qUtf8Printable(phonemes));
		QVERIFY2(phonemes.size() > 2, qUtf8Printable(phonemes));
		if (endings.at(i).isEmpty())
			QVERIFY2(!phonemes.back().isPunct(), qUtf8Printable(phonemes));
		else
			QVERIFY2(phonemes.endsWith(endings.at(i)), qUtf8Printable(phonemes));
		QVERIFY2(phonemes.contains(within.at(i)), qUtf8Printable(phonemes));
	}
}

void TestPiperVoice::modelInputIsFramedAndPaddedAsPiperDoes()
{
	const auto &map = voice->config().phonemeIds;
	const int64_t start = map.at(U'^').front();
	const int64_t pad = map.at(U'_').front();
	const int64_t end = map.at(U'$').front();
	// The snowman has no id in the voice: it is left out, not sent as a stray id.
	const std::vector<int64_t> ids = voice->ids(U"h\u0259l\u2603o\u028a.");
	const std::vector<int64_t> expected{start,
					    pad,
					    map.at(U'h').front(),
					    pad,
					    map.at(U'\u0259').front(),
					    pad,
					    map.at(U'l').front(),
					    pad,
					    map.at(U'o').front(),
					    pad,
					    map.at(U'\u028a').front(),
					    pad,
					    map.at(U'.').front(),
					    pad,
					    end};
	QCOMPARE(ids, expected);
	QCOMPARE(voice->ids(U""), (std::vector<int64_t>{start, pad, end}));
}

void TestPiperVoice::aTextWithNothingToSayIsAnsweredWithNoSpeech_data()
{
	QTest::addColumn<QString>("text");
	QTest::newRow("empty") << QString();
	QTest::newRow("white space") << QStringLiteral(" \t\n ");
	QTest::newRow("control characters") << QStringLiteral("\u0001\u0002\u001b");
}

void TestPiperVoice::aTextWithNothingToSayIsAnsweredWithNoSpeech()
{
	QFETCH(QString, text);
	PiperSynthesizer synthesizer(worker, nullptr);
	QSignalSpy spy(&synthesizer, &SpeechSynthesizer::synthesized);
	synthesizer.synthesize(3, text);
	// A text that follows is still served: the empty one did not stop the voice.
	synthesizer.synthesize(4, QStringLiteral("Yes."));
	QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, kSpeechWaitMs);
	QCOMPARE(spy.at(0).at(0).toInt(), 3);
	QVERIFY(spy.at(0).at(1).toByteArray().isEmpty());
	QCOMPARE(spy.at(1).at(0).toInt(), 4);
	QVERIFY(!spy.at(1).at(1).toByteArray().isEmpty());
}

void TestPiperVoice::aBrokenVoiceIsRefusedWithOneLineNamingItsFile_data()
{
	QTest::addColumn<QString>("broken");      // "model" or "config": which file the fault is in
	QTest::addColumn<QByteArray>("contents"); // empty: the file is missing
	QTest::addColumn<QString>("reason");
	QTest::newRow("missing model") << "model" << QByteArray() << "missing";
	QTest::newRow("corrupt model")
		<< "model" << QByteArray("\x08\x07garbage, not a protobuf\xff\xfe", 28) << "unusable";
	QTest::newRow("cut-off model") << "model" << QByteArray("cut") << "unusable";
	QTest::newRow("missing settings") << "config" << QByteArray() << "cannot read";
	QTest::newRow("settings not JSON") << "config" << QByteArray("{\"audio\": {") << "unusable";
	QTest::newRow("settings without phoneme ids")
		<< "config"
		<< QByteArray(R"({"audio": {"sample_rate": 22050}, "espeak": {"voice": "en"}, "phoneme_id_map": {}})")
		<< "lacks";
	QTest::newRow("settings without a rate")
		<< "config" << QByteArray(R"({"espeak": {"voice": "en"}, "phoneme_id_map": {"^": [1]}})")
		<< "sample_rate";
	QTest::newRow("unknown espeak voice")
		<< "config" << QByteArray(R"({"audio": {"sample_rate": 22050}, "espeak": {"voice": "xx-nowhere"},
			"phoneme_id_map": {"^": [1], "_": [0], "$": [2]}})")
		<< "xx-nowhere";
}

void TestPiperVoice::aBrokenVoiceIsRefusedWithOneLineNamingItsFile()
{
	QFETCH(QString, broken);
	QFETCH(QByteArray, contents);
	QFETCH(QString, reason);
	QTemporaryDir folder;
	QVERIFY(folder.isValid());
	const QString brokenPath = folder.filePath(
		broken == QLatin1String("model") ? QStringLiteral("voice.onnx") : QStringLiteral("voice.onnx.json"));
	if (!contents.isEmpty()) {
		QFile file(brokenPath);
		QVERIFY(file.open(QIODevice::WriteOnly));
		file.write(contents);
	}
	const QString model = broken == QLatin1String("model") ? brokenPath : modelPath;
	const QString config = broken == QLatin1String("config") ? brokenPath : configPath;
	QString error;
	QVERIFY(!PiperVoice::load(model, config, &error));
	qInfo("%s", qUtf8Printable(error));
	QCOMPARE(error, oneLine(error));
	QVERIFY2(error.contains(brokenPath), qUtf8Printable(error));
	QVERIFY2(error.contains(reason), qUtf8Printable(error));
}

void TestPiperVoice::sessionsSharingTheVoiceTakeTurns_data()
{
	QTest::addColumn<QStringList>("first"); // the first session's texts, queued before the second's
	QTest::addColumn<int>("latestTurn");    // where the second session's text may finish at the latest
	const QString sentence = QStringLiteral("This sentence is one of many that the first session says. ");
	QTest::newRow("many short texts") << QStringList(4, sentence) << 1;
	QTest::newRow("one long text") << QStringList{sentence.repeated(4)} << 0;
}

void TestPiperVoice::sessionsSharingTheVoiceTakeTurns()
{
	QFETCH(QStringList, first);
	QFETCH(int, latestTurn);
	PiperSynthesizer busy(worker, nullptr);
	PiperSynthesizer other(worker, nullptr);
	QStringList finished;
	connect(&busy, &SpeechSynthesizer::synthesized, this,
		[&finished] { finished.append(QStringLiteral("first")); });
	connect(&other, &SpeechSynthesizer::synthesized, this,
		[&finished] { finished.append(QStringLiteral("second")); });
	for (qsizetype i = 0; i < first.size(); ++i)
		busy.synthesize(int(i), first.at(i));
	other.synthesize(0, QStringLiteral("Hello."));
	QTRY_COMPARE_WITH_TIMEOUT(finished.size(), first.size() + 1, kSpeechWaitMs);
	qInfo("order: %s", qPrintable(finished.join(QLatin1Char(' '))));
	QVERIFY2(finished.indexOf(QStringLiteral("second")) <= latestTurn, qPrintable(finished.join(QLatin1Char(' '))));
}

void TestPiperVoice::aSessionThatGoesTakesItsQueueWithIt()
{
	auto leaving = std::make_unique<PiperSynthesizer>(worker, nullptr);
	QSignalSpy leavingSpy(leaving.get(), &SpeechSynthesizer::synthesized);
	for (int i = 0; i < 5; ++i)
		leaving->synthesize(i, QStringLiteral("This text is never heard, as its session has gone."));
	PiperSynthesizer staying(worker, nullptr);
	QSignalSpy stayingSpy(&staying, &SpeechSynthesizer::synthesized);
	staying.synthesize(1, QStringLiteral("Still here."));
	leaving.reset();
	QVERIFY(stayingSpy.wait(kSpeechWaitMs));
	QCOMPARE(stayingSpy.at(0).at(0).toInt(), 1);
	QVERIFY(!stayingSpy.at(0).at(1).toByteArray().isEmpty());
	// The queue is empty again: a new text is served at once, not after the gone session's four.
	staying.synthesize(2, QStringLiteral("And again."));
	QVERIFY(stayingSpy.wait(kSpeechWaitMs));
	QCOMPARE(stayingSpy.at(1).at(0).toInt(), 2);
}

void TestPiperVoice::twoVoicesSpeakAtOnce()
{
	// A second copy of the voice on a worker of its own: both phonemise through
	// libespeak-ng's one state at the same time.
	QString error;
	std::shared_ptr<const PiperVoice> second = PiperVoice::load(modelPath, configPath, &error);
	QVERIFY2(second, qPrintable(error));
	auto secondWorker = std::make_shared<PiperVoiceWorker>(second);
	PiperSynthesizer one(worker, nullptr);
	PiperSynthesizer two(secondWorker, nullptr);
	QSignalSpy oneSpy(&one, &SpeechSynthesizer::synthesized);
	QSignalSpy twoSpy(&two, &SpeechSynthesizer::synthesized);
	const QString text = QStringLiteral("One. Two. Three. Four. Five. Six.");
	for (int i = 0; i < 3; ++i) {
		one.synthesize(i, text);
		two.synthesize(i, text);
	}
	QTRY_COMPARE_WITH_TIMEOUT(oneSpy.size() + twoSpy.size(), 6, kSpeechWaitMs);
	// The same text in the same voice: the same phonemes, hence about the same length.
	const qsizetype expected = oneSpy.at(0).at(1).toByteArray().size();
	QVERIFY(expected > 0);
	for (const QSignalSpy *spy : {&oneSpy, &twoSpy}) {
		for (const QList<QVariant> &result : *spy) {
			const qsizetype size = result.at(1).toByteArray().size();
			QVERIFY2(std::abs(size - expected) < expected / 5, qPrintable(QString::number(size)));
		}
	}
}

void TestPiperVoice::eachLanguageSpeaksWithTheBestVoiceAtHand()
{
	SharedVoices voices;
	QString error;
	// A voice that cannot be loaded leaves its language to espeak-ng.
	QVERIFY(!voices.load(QStringLiteral("en"), modelPath + QStringLiteral(".missing"), configPath, &error));
	QCOMPARE(voices.engineFor(QStringLiteral("en")), SharedVoices::Engine::Espeak);
	QVERIFY2(voices.load(QStringLiteral("en"), modelPath, configPath, &error), qPrintable(error));
	QMap<SharedVoices::Engine, QStringList> languages;
	for (const LanguageInfo &language : kSupportedLanguages)
		languages[voices.engineFor(language.code)].append(language.code);
	QCOMPARE(languages.value(SharedVoices::Engine::Piper), QStringList{QStringLiteral("en")});
	QCOMPARE(languages.value(SharedVoices::Engine::None), QStringList{QStringLiteral("fil")});
	QCOMPARE(languages.value(SharedVoices::Engine::Espeak).size(), kSupportedLanguages.size() - 2);

	const std::unique_ptr<SpeechSynthesizer> english(voices.synthesizerFor(QStringLiteral("en")));
	const std::unique_ptr<SpeechSynthesizer> spanish(voices.synthesizerFor(QStringLiteral("es")));
	QVERIFY(qobject_cast<PiperSynthesizer *>(english.get()));
	QVERIFY(qobject_cast<EspeakSynthesizer *>(spanish.get()));
	QVERIFY(!voices.synthesizerFor(QStringLiteral("fil")));
	for (SpeechSynthesizer *synthesizer : {english.get(), spanish.get()}) {
		QSignalSpy spy(synthesizer, &SpeechSynthesizer::synthesized);
		synthesizer->synthesize(1, QStringLiteral("Buenas tardes."));
		QVERIFY(spy.wait(kSpeechWaitMs));
		QVERIFY2(rmsOf(spy.at(0).at(1).toByteArray()) >= kMinSpeechRms, synthesizer->metaObject()->className());
	}
}

QTEST_GUILESS_MAIN(TestPiperVoice)
#include "tst_piper_voice.moc"
