// SPDX-License-Identifier: GPL-2.0-or-later
// Whisper recognition on the smallest multilingual model (Xenova/whisper-tiny,
// fetched once into the hub cache by the whisper-tiny fixture): real read
// speech is heard with few word errors; speech with pauses gives interim
// guesses while a sentence is said and its utterance soon after it ends;
// sessions sharing the model each hear their own speech; an unknown language
// and a missing or damaged model file each give one clear error.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "read_speech.h"
#include "common/wav_file.h"
#include "recognition/whisper_model.h"
#include "recognition/whisper_queue.h"
#include "recognition/whisper_recognizer.h"

namespace {

constexpr const char *kTinyModel = "Xenova/whisper-tiny";
constexpr int kRate = 16000;
// Samples are 16-bit; with kRate this makes 32 bytes per millisecond, the figure the conversions
// below rest on.
constexpr int kBytesPerSample = 2;
// The LibriVox sentences are short: the few errors tiny makes are a large part of one.
constexpr double kMostWordErrorRate = 0.25;
constexpr int kAnswerMs = 20000;
// Well above the 350 ms after which a pause is heard, so this much silence after a sentence
// reliably ends it.
constexpr int kPauseMs = 1200;
// The pause is heard after 350 ms; the rest is the utterance's inference on a busy machine.
constexpr qint64 kLatestFinalMs = 3000;
constexpr int kChunkMs = 100;

// Counts samples first and turns them into bytes last, so the result is a whole number of samples:
// 300 ms are 4800 samples, 9600 bytes. Half a sample would shift all the speech appended after it.
QByteArray silence(int ms)
{
	return QByteArray(qsizetype(ms) * kRate / 1000 * kBytesPerSample, '\0');
}

// Finds a recording by the end of its name. The result is empty when there is none, when the file
// cannot be read or when its rate is not 16 kHz; nothing is resampled, so audio at another rate
// would be heard at the wrong speed.
QByteArray speechOf(const QString &name)
{
	for (const ReadSpeech::Recording &recording : ReadSpeech::recordings()) {
		if (recording.name.endsWith(name)) {
			QByteArray pcm;
			int rate = 0;
			QString error;
			if (WavFile::load(recording.wavPath, &pcm, &rate, &error) && rate == kRate)
				return pcm;
		}
	}
	return {};
}

// Matches names as speechOf() does, so the same ending gives the text that belongs to the audio.
QString transcriptionOf(const QString &name)
{
	for (const ReadSpeech::Recording &recording : ReadSpeech::recordings()) {
		if (recording.name.endsWith(name))
			return recording.transcription;
	}
	return {};
}

}

class TestWhisperRecognizer : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void hearsReadSpeech_data();
	void hearsReadSpeech();
	void guessesWhileSpeakingAndEndsEachSentenceAtItsPause();
	void sessionsSharingTheModelHearTheirOwnSpeech();
	void theQueueServesUtterancesFirstAndSessionsInTurn();
	void refusesALanguageWhisperDoesNotKnow();
	void aBrokenModelGivesOneClearError_data();
	void aBrokenModelGivesOneClearError();

private:
	QString modelFolder;
	// The model is loaded once and shared by the tests. The recognizers hold a plain pointer to
	// the queue; being local to their tests, they are gone before it is.
	std::unique_ptr<WhisperQueue> queue;
};

void TestWhisperRecognizer::initTestCase()
{
	modelFolder = ReadSpeech::hubSnapshot(QString::fromLatin1(kTinyModel));
	QVERIFY2(!modelFolder.isEmpty(),
		 "Xenova/whisper-tiny is not in the hub cache (the whisper-tiny fixture fetches it)");
	QVERIFY2(!ReadSpeech::recordings().isEmpty(), "the LibriVox recordings of pocketsphinx-testdata are not there");
	QString error;
	// Loaded directly, not through a recognizer, so that a failure is reported here with its error
	// before any test depends on it.
	std::unique_ptr<WhisperModel> model = WhisperModel::load(WhisperModel::Files::inFolder(modelFolder), &error);
	QVERIFY2(model, qPrintable(error));
	// The model now belongs to the queue; later uses go through queue->model().
	queue = std::make_unique<WhisperQueue>(std::move(model), nullptr);
}

void TestWhisperRecognizer::hearsReadSpeech_data()
{
	// The end of the recording's name, as speechOf() and transcriptionOf() want it; the row names
	// are only for the reader.
	QTest::addColumn<QString>("recording");
	QTest::newRow("he was not an ill disposed young man") << QStringLiteral("0880");
	QTest::newRow("unless to be rather cold hearted") << QStringLiteral("0890");
	QTest::newRow("he might even have been made amiable") << QStringLiteral("0930");
}

void TestWhisperRecognizer::hearsReadSpeech()
{
	QFETCH(QString, recording);
	const QByteArray speech = speechOf(recording);
	QVERIFY(!speech.isEmpty());
	WhisperRecognizer recognizer(queue.get(), QStringLiteral("en"), nullptr);
	QVERIFY(recognizer.load());
	// Connected before any audio is fed, so that an early utterance cannot be missed.
	QSignalSpy utterances(&recognizer, &SpeechRecognizer::utterance);
	// All the audio goes in at once, faster than real time. The silence behind the speech is
	// needed: without it the sentence would have no pause to end it.
	recognizer.feed(silence(300) + speech + silence(kPauseMs));
	QVERIFY(utterances.wait(kAnswerMs));
	const QStringList reference = ReadSpeech::words(transcriptionOf(recording));
	const QStringList heard = ReadSpeech::words(utterances.first().first().toString());
	const int errors = ReadSpeech::wordErrors(reference, heard);
	// A share of the sentence's length: with 12 words in the reference, up to 3 errors pass.
	QVERIFY2(errors <= kMostWordErrorRate * reference.size(),
		 qPrintable(QStringLiteral("%1 word errors in \"%2\"").arg(errors).arg(heard.join(QLatin1Char(' ')))));
	// One sentence is one utterance, nothing after it.
	QVERIFY(!utterances.wait(kPauseMs));
}

void TestWhisperRecognizer::guessesWhileSpeakingAndEndsEachSentenceAtItsPause()
{
	// Two sentences with a pause after each, fed in real time.
	const QList<QByteArray> sentences{speechOf(QStringLiteral("0890")), speechOf(QStringLiteral("0930"))};
	QByteArray stream = silence(500);
	QList<qint64> sentenceEndsMs;
	for (const QByteArray &sentence : sentences) {
		QVERIFY(!sentence.isEmpty());
		stream += sentence;
		// The position in the stream, in milliseconds, where this sentence ends: 32000 bytes are
		// 16000 samples, 1000 ms. Taken before the pause is appended, so lateness is measured from
		// the end of the sentence.
		sentenceEndsMs.append(stream.size() / kBytesPerSample * 1000 / kRate);
		stream += silence(kPauseMs + 800);
	}
	WhisperRecognizer recognizer(queue.get(), QStringLiteral("en"), nullptr);
	QVERIFY(recognizer.load());
	struct Heard {
		bool final;
		qint64 atMs;
		QString text;
	};
	// Guesses and utterances go into one list in the order they arrive, which lets the loop below
	// assign each guess to the sentence being said.
	QList<Heard> heard;
	QElapsedTimer clock;
	connect(&recognizer, &SpeechRecognizer::partial, this,
		[&](const QString &text) { heard.append({false, clock.elapsed(), text}); });
	connect(&recognizer, &SpeechRecognizer::utterance, this,
		[&](const QString &text) { heard.append({true, clock.elapsed(), text}); });
	qsizetype sent = 0;
	QTimer feeder;
	connect(&feeder, &QTimer::timeout, this, [&] {
		// As much as real time has reached, so that a late timer does not slow the stream.
		const qsizetype due =
			std::min(stream.size(), qsizetype(clock.elapsed() * kRate / 1000) * kBytesPerSample);
		// Audio is sent in whole samples: after 50 ms, 800 of them are due, 1600 bytes. Once the
		// whole stream is sent, due stays equal to sent and further ticks feed nothing.
		if (due > sent) {
			recognizer.feed(stream.mid(sent, due - sent));
			sent = due;
		}
	});
	// Started together with the feeder, so that the clock's time is also the position in the
	// stream and can be compared with sentenceEndsMs.
	clock.start();
	feeder.start(kChunkMs / 2);
	auto finals = [&] { return std::count_if(heard.begin(), heard.end(), [](const Heard &h) { return h.final; }); };
	// At 32 bytes per millisecond, size / 32 is the stream's own length in time. It is added to
	// the allowance because the audio cannot be heard faster than it is fed.
	QTRY_COMPARE_WITH_TIMEOUT(finals(), qsizetype(sentences.size()), kAnswerMs + int(stream.size() / 32));
	// The index of the sentence whose utterance is still to come; guesses counts the interim texts
	// since the last utterance.
	int sentence = 0;
	int guesses = 0;
	for (const Heard &h : heard) {
		if (!h.final) {
			++guesses;
			// A guess while its sentence is still being said (or just after, while its final is made).
			QVERIFY2(h.atMs < sentenceEndsMs[sentence] + kLatestFinalMs, qPrintable(h.text));
			continue;
		}
		// Too early is as wrong as too late: an utterance before the sentence's end would mean
		// that it was cut in the middle.
		QVERIFY2(h.atMs > sentenceEndsMs[sentence] && h.atMs < sentenceEndsMs[sentence] + kLatestFinalMs,
			 qPrintable(QStringLiteral("sentence %1 ended at %2 ms, its utterance came at %3 ms")
					    .arg(sentence + 1)
					    .arg(sentenceEndsMs[sentence])
					    .arg(h.atMs)));
		QVERIFY2(guesses > 0,
			 qPrintable(QStringLiteral("no interim guess during sentence %1").arg(sentence + 1)));
		++sentence;
		// Each sentence needs guesses of its own; those of the first must not count for the
		// second.
		guesses = 0;
	}
	QCOMPARE(sentence, int(sentences.size()));
}

void TestWhisperRecognizer::sessionsSharingTheModelHearTheirOwnSpeech()
{
	const QStringList names{QStringLiteral("0880"), QStringLiteral("0930")};
	std::vector<std::unique_ptr<WhisperRecognizer>> sessions;
	std::vector<std::unique_ptr<QSignalSpy>> spies;
	for (qsizetype i = 0; i < names.size(); ++i) {
		// Each session has its own recognizer, but all hand their speech to the one queue, where a
		// mix-up between them could happen.
		sessions.push_back(std::make_unique<WhisperRecognizer>(queue.get(), QStringLiteral("en"), nullptr));
		QVERIFY(sessions.back()->load());
		spies.push_back(std::make_unique<QSignalSpy>(sessions.back().get(), &SpeechRecognizer::utterance));
	}
	// Both sessions' audio is in the queue at once.
	for (size_t i = 0; i < sessions.size(); ++i)
		sessions[i]->feed(silence(300) + speechOf(names[qsizetype(i)]) + silence(kPauseMs));
	for (size_t i = 0; i < sessions.size(); ++i) {
		// Waiting for the first session does not hold up the second; if its utterance has come
		// meanwhile, its turn in this loop passes at once. The count must be exactly 1, and the
		// text is then compared with that session's own recording.
		QTRY_COMPARE_WITH_TIMEOUT(spies[i]->size(), 1, kAnswerMs);
		const QStringList reference = ReadSpeech::words(transcriptionOf(names[qsizetype(i)]));
		const QStringList heard = ReadSpeech::words(spies[i]->first().first().toString());
		QVERIFY2(ReadSpeech::wordErrors(reference, heard) <= kMostWordErrorRate * reference.size(),
			 qPrintable(heard.join(QLatin1Char(' '))));
	}
}

void TestWhisperRecognizer::theQueueServesUtterancesFirstAndSessionsInTurn()
{
	// The worker is held by a first job until everything else is queued.
	QSemaphore held;
	// The callbacks run on the queue's worker, while the test's thread reads the list, so both
	// take the lock.
	QMutex lock;
	QStringList served;
	// Makes a callback that notes its job's name. The name is captured by value since the callback
	// runs long after record() has returned.
	auto record = [&](const QString &job) {
		return [&, job](const QString &, const QString &) {
			const QMutexLocker locker(&lock);
			served.append(job);
		};
	};
	// Half a second of zeros: the order of the jobs is tested, not what is heard, so the texts
	// passed to the callbacks are ignored.
	const std::vector<float> speech(kRate / 2, 0.0f);
	const int64_t english = queue->model().languageToken(QStringLiteral("en"));
	constexpr quintptr kHolder = 1, kA = 2, kB = 3;
	// Its callback blocks the worker until the semaphore is released. Without it the worker would
	// start on A's first job while the others are still being submitted, and the order would
	// depend on timing. The second argument is true for an utterance and false for a guess.
	queue->submit(kHolder, true, speech, english, [&](const QString &, const QString &) { held.acquire(); });
	// A guess is worth hearing only while it is the newest: of each session's guesses just the
	// last one submitted is served, so this job must not appear in the result.
	queue->submit(kA, false, speech, english, record(QStringLiteral("A guess replaced")));
	queue->submit(kA, true, speech, english, record(QStringLiteral("A1")));
	queue->submit(kA, true, speech, english, record(QStringLiteral("A2")));
	queue->submit(kA, true, speech, english, record(QStringLiteral("A3")));
	queue->submit(kB, false, speech, english, record(QStringLiteral("B guess replaced")));
	queue->submit(kB, false, speech, english, record(QStringLiteral("B guess")));
	queue->submit(kB, true, speech, english, record(QStringLiteral("B1")));
	queue->submit(kB, false, speech, english, record(QStringLiteral("B guess after B1")));
	queue->submit(kA, false, speech, english, record(QStringLiteral("A guess")));
	held.release();
	// Utterances come first, with the sessions alternating while both have some: A1, B1, then A2
	// and A3, as B has no more. The guesses follow, even though B's was submitted before A's last
	// one.
	const QStringList expected{QStringLiteral("A1"),
				   QStringLiteral("B1"),
				   QStringLiteral("A2"),
				   QStringLiteral("A3"),
				   QStringLiteral("B guess after B1"),
				   QStringLiteral("A guess")};
	// Returns a copy made under the lock, so that the comparison does not read the list while the
	// worker appends to it.
	auto servedSoFar = [&] {
		const QMutexLocker locker(&lock);
		return served;
	};
	QTRY_COMPARE_WITH_TIMEOUT(servedSoFar().size(), expected.size(), kAnswerMs);
	// Compared as a whole once the count is reached; a replaced guess that was served after all
	// would take a place in the list and show here.
	QCOMPARE(servedSoFar(), expected);
}

void TestWhisperRecognizer::refusesALanguageWhisperDoesNotKnow()
{
	// The model behind the queue is in order, so the failure comes from the language alone, and
	// the message must quote the code that was asked for.
	WhisperRecognizer unknown(queue.get(), QStringLiteral("tlh"), nullptr);
	QVERIFY(!unknown.load());
	QVERIFY(!unknown.isReady());
	QVERIFY2(unknown.errorString().contains(QLatin1String("\"tlh\"")), qPrintable(unknown.errorString()));

	// A regional code is heard as its language; a later unknown one keeps it.
	WhisperRecognizer recognizer(queue.get(), QStringLiteral("pt-BR"), nullptr);
	QVERIFY(recognizer.load());
	// The refusal must leave the recognizer usable with the language it had, which the checks
	// below confirm: it is still ready, and a known language can be set afterwards.
	QVERIFY(!recognizer.setLanguage(QStringLiteral("xx")));
	QVERIFY(recognizer.isReady());
	QVERIFY(recognizer.setLanguage(QStringLiteral("es")));
}

void TestWhisperRecognizer::aBrokenModelGivesOneClearError_data()
{
	// Given relative to the model's folder; it is the one file that is replaced or left out.
	QTest::addColumn<QString>("file");
	QTest::addColumn<QByteArray>("content"); // empty: the file is missing
	QTest::newRow("no decoder") << QStringLiteral("onnx/decoder_model_merged.onnx") << QByteArray();
	QTest::newRow("no vocabulary") << QStringLiteral("vocab.json") << QByteArray();
	QTest::newRow("damaged encoder")
		<< QStringLiteral("onnx/encoder_model.onnx") << QByteArray("\x08\x07garbage", 9);
	// Cut off in the middle, so that parsing itself fails.
	QTest::newRow("vocabulary not JSON") << QStringLiteral("vocab.json") << QByteArray("{\"a\": ");
	// This one is valid JSON, so it gets past the parser, and the loader has to find the fault in
	// what the file contains.
	QTest::newRow("config of another model") << QStringLiteral("config.json") << QByteArray("{\"d_model\": 384}");
}

void TestWhisperRecognizer::aBrokenModelGivesOneClearError()
{
	QFETCH(QString, file);
	QFETCH(QByteArray, content);
	// A copy of the model's folder of links to its files, one of them broken.
	QTemporaryDir copy;
	QVERIFY(copy.isValid());
	const WhisperModel::Files real = WhisperModel::Files::inFolder(modelFolder);
	// Both lists come from the same function, so the entries at one index are the same file in the
	// two folders. That is what lets the loop below link them pairwise.
	const WhisperModel::Files files = WhisperModel::Files::inFolder(copy.path());
	// Links can be made only in a folder that exists, and some of the files are in this subfolder.
	QVERIFY(QDir(copy.path()).mkpath(QStringLiteral("onnx")));
	for (qsizetype i = 0; i < real.all().size(); ++i)
		QVERIFY(QFile::link(real.all()[i], files.all()[i]));
	const QString broken = QDir(copy.path()).filePath(file);
	// Takes away the link, not the file it leads to. This has to come before the writing below:
	// opening the link itself would write through it and damage the model in the hub cache for all
	// later runs.
	QVERIFY(QFile::remove(broken));
	if (!content.isEmpty()) {
		// Closed at the end of this block, so its content is on disk when the model is loaded.
		QFile damaged(broken);
		QVERIFY(damaged.open(QIODevice::WriteOnly));
		damaged.write(content);
	}
	QString error;
	QVERIFY(!WhisperModel::load(files, &error));
	// The full path is asked for, as the same file name also exists in the real folder, and it
	// must all fit on one line.
	QVERIFY2(error.contains(broken) && !error.contains(QLatin1Char('\n')), qPrintable(error));
}

// Needs no display; the application object still provides the event loop on which the timers,
// signals and timed waits above depend.
QTEST_GUILESS_MAIN(TestWhisperRecognizer)
#include "tst_whisper_recognizer.moc"
