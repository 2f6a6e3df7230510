// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's live pipeline, end to end: English speech made
// with flite is streamed in real time through the plug-in's session client;
// what comes back must be the words that were said, Spanish captions, and
// Spanish speech as long as its caption; a change of the session's languages
// and caption mode holds from the next sentence on; four sessions at once are
// served side by side. The delays from the end of each sentence are printed.
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <unistd.h>

#include "devservice_process.h"
#include "session/ws_client.h"
#include "common/wav_file.h"

namespace {

constexpr int kStartMs = 30000;
// The suite's model: Whisper tiny, the 2-core choice (./dev fetches it before the suite).
const QStringList kLiveArguments{QStringLiteral("--live"), QStringLiteral("--whisper"), QStringLiteral("tiny")};
constexpr int kToolMs = 20000;
constexpr int kRate = 16000;
constexpr int kFrameSamples = kRate / 50; // 20 ms
constexpr int kLeadSilenceMs = 500;
constexpr int kGapMs = 1500;
constexpr int kResultsWaitMs = 15000;
// A few words may be heard wrong, out of the two sentences' eleven.
constexpr int kMaxWordErrors = 3;
constexpr double kSilentRms = 200.0;
// A sample this loud is speech, not the synthesiser's near-silent edges.
constexpr int kSpeechLevel = 500;
constexpr double kDurationToleranceSec = 0.05;

// The last sentence is said after the client has switched to original captions
// and dropped French.
const QStringList kSentences{QStringLiteral("the weather is nice today"),
			     QStringLiteral("i like to read books in the evening"),
			     QStringLiteral("we will meet again next week")};
constexpr qsizetype kTranslatedSentences = 2;

bool run(const QString &program, const QStringList &arguments)
{
	QProcess process;
	process.start(program, arguments);
	return process.waitForFinished(kToolMs) && process.exitStatus() == QProcess::NormalExit &&
	       process.exitCode() == 0;
}

QStringList wordsOf(const QString &text)
{
	return text.toLower().remove(QRegularExpression(QStringLiteral("[^a-z' ]"))).split(' ', Qt::SkipEmptyParts);
}

int wordErrors(const QStringList &reference, const QStringList &heard)
{
	QList<int> previous(heard.size() + 1);
	for (qsizetype j = 0; j <= heard.size(); ++j)
		previous[j] = static_cast<int>(j);
	for (qsizetype i = 1; i <= reference.size(); ++i) {
		QList<int> current(heard.size() + 1);
		current[0] = static_cast<int>(i);
		for (qsizetype j = 1; j <= heard.size(); ++j) {
			const int substitution = previous[j - 1] + (reference[i - 1] == heard[j - 1] ? 0 : 1);
			current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
		}
		previous = current;
	}
	return previous[heard.size()];
}

// Index one past the last loud sample.
qsizetype speechEnd(const QByteArray &pcm)
{
	const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
	for (qsizetype i = pcm.size() / 2; i > 0; --i) {
		if (std::abs(samples[i - 1]) >= kSpeechLevel)
			return i;
	}
	return 0;
}

double rms(const QByteArray &pcm)
{
	const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
	const qsizetype count = pcm.size() / 2;
	double sum = 0;
	for (qsizetype i = 0; i < count; ++i)
		sum += double(samples[i]) * samples[i];
	return count ? std::sqrt(sum / count) : 0.0;
}

// The longest partial result that arrived in the interval.
QString longestInterimBefore(const QList<QPair<qint64, QString>> &interims, qint64 fromMs, qint64 toMs)
{
	QString longest;
	for (const auto &[atMs, text] : interims) {
		if (atMs >= fromMs && atMs <= toMs && text.size() > longest.size())
			longest = text;
	}
	return longest;
}

// Resident memory in MB and processor seconds used so far, from /proc.
QPair<double, double> usageOf(qint64 pid)
{
	QFile status(QStringLiteral("/proc/%1/status").arg(pid));
	QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
	if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
		return {0, 0};
	double residentMb = 0;
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			residentMb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
	}
	// Fields after the parenthesised name: utime and stime are the 12th and 13th.
	const QByteArray line = stat.readAll();
	const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
	const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
	return {residentMb, ticks / sysconf(_SC_CLK_TCK)};
}

struct Clip {
	qint64 firstByteMs = -1;
	QByteArray pcm;
	int rate = 0;
	bool ended = false;
};

struct Caption {
	qint64 atMs = 0;
	QString text;
	double duration = 0;
	int clipId = 0;
};

}

class TestDevServiceLive : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void englishSpeechComesBackCaptionedAndSpokenInSpanish();
	void fourSessionsAtOnceKeepUpWithTheSpeech();
	void refusesLanguagesItCannotServe_data();
	void refusesLanguagesItCannotServe();

private:
	// The sentences with silence around them, and where each one's speech ends.
	bool makeSpeech(const QStringList &sentences, QByteArray *stream, QList<qint64> *sentenceEndMs);

	QTemporaryDir dir;
};

void TestDevServiceLive::initTestCase()
{
	for (const char *tool : {"flite", "sox"}) {
		if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
			QFAIL(qPrintable(QStringLiteral("%1 is missing").arg(QString::fromLatin1(tool))));
	}
}

bool TestDevServiceLive::makeSpeech(const QStringList &sentences, QByteArray *stream, QList<qint64> *sentenceEndMs)
{
	auto silence = [](int ms) { return QByteArray(ms * kRate / 1000 * 2, '\0'); };
	*stream = silence(kLeadSilenceMs);
	for (qsizetype i = 0; i < sentences.size(); ++i) {
		const QString spoken = dir.filePath(QStringLiteral("spoken%1.wav").arg(i));
		const QString resampled = dir.filePath(QStringLiteral("sentence%1.wav").arg(i));
		if (!run(QStringLiteral("flite"), {"-voice", "rms", "-t", sentences.at(i), "-o", spoken}) ||
		    !run(QStringLiteral("sox"), {spoken, "-r", "16000", "-c", "1", "-b", "16", resampled}))
			return false;
		QByteArray pcm;
		int rate = 0;
		QString error;
		if (!WavFile::load(resampled, &pcm, &rate, &error) || rate != kRate)
			return false;
		const qsizetype endSample = stream->size() / 2 + speechEnd(pcm);
		sentenceEndMs->append(endSample * 1000 / kRate);
		stream->append(pcm);
		stream->append(silence(kGapMs));
	}
	return true;
}

void TestDevServiceLive::englishSpeechComesBackCaptionedAndSpokenInSpanish()
{
	QByteArray stream;
	QList<qint64> sentenceEndMs;
	QVERIFY(makeSpeech(kSentences, &stream, &sentenceEndMs));

	DevServiceProcess service;
	// --verbose: the service's own timing lines are printed with the test's.
	QVERIFY(service.start(kLiveArguments + QStringList{QStringLiteral("--verbose")}, kStartMs));
	qRegisterMetaType<WsState>("WsState");
	WSClient client(nullptr);
	QElapsedTimer clock;
	QList<QPair<qint64, QString>> interims;
	QList<QPair<qint64, QString>> finals;
	QMap<QString, QList<Caption>> captions;
	QMap<int, Clip> clips;
	QObject::connect(&client, &WSClient::transcriptInterim,
			 [&](const QString &text) { interims.append({clock.elapsed(), text}); });
	const QJsonArray laterTargets{QJsonObject{{"code", "ca"}, {"dubbing", false}, {"captions", true}},
				      QJsonObject{{"code", "es"}, {"dubbing", true}, {"captions", true}}};
	QObject::connect(&client, &WSClient::transcriptFinal, [&](const QString &text, const QJsonObject &) {
		finals.append({clock.elapsed(), text});
		if (finals.size() == kTranslatedSentences)
			client.updateConfig(laterTargets, QStringLiteral("original"));
	});
	QObject::connect(&client, &WSClient::captionUpdated,
			 [&](const QString &language, const QString &text, double duration, int clipId) {
				 captions[language].append(Caption{clock.elapsed(), text, duration, clipId});
			 });
	QObject::connect(&client, &WSClient::ttsAudioReady,
			 [&](const QString &language, int clipId, const QByteArray &pcm, int rate) {
				 QCOMPARE(language, QStringLiteral("es"));
				 Clip &clip = clips[clipId];
				 if (clip.firstByteMs < 0 && !pcm.isEmpty())
					 clip.firstByteMs = clock.elapsed();
				 clip.pcm.append(pcm);
				 clip.rate = rate;
				 clip.ended = clip.ended || pcm.isEmpty();
			 });
	// Catalan and Spanish with Apertium, French with T5.
	const QJsonArray targets{QJsonObject{{"code", "ca"}, {"dubbing", false}, {"captions", true}},
				 QJsonObject{{"code", "es"}, {"dubbing", true}, {"captions", true}},
				 QJsonObject{{"code", "fr"}, {"dubbing", false}, {"captions", true}}};
	client.connectToServer(DevServiceProcess::kKey, service.url().toString(), QStringLiteral("en"), targets,
			       QStringLiteral("translated"));
	QTRY_COMPARE_WITH_TIMEOUT(client.currentState(), WsState::Connected, kStartMs);

	// Real time, 20 ms at a time, as a capture would deliver it.
	qsizetype sentSamples = 0;
	const qsizetype totalSamples = stream.size() / 2;
	const auto *samples = reinterpret_cast<const short *>(stream.constData());
	QTimer pacer;
	pacer.setTimerType(Qt::PreciseTimer);
	pacer.setInterval(kFrameSamples * 1000 / kRate);
	QObject::connect(&pacer, &QTimer::timeout, [&] {
		const qsizetype due =
			std::min(totalSamples, (clock.elapsed() * kRate / 1000 / kFrameSamples + 1) * kFrameSamples);
		while (sentSamples < due) {
			client.enqueueAudio(samples + sentSamples, kFrameSamples);
			sentSamples += kFrameSamples;
		}
		if (sentSamples >= totalSamples)
			pacer.stop();
	});
	const double cpuAtStart = usageOf(service.processId()).second;
	clock.start();
	pacer.start();
	QTRY_VERIFY_WITH_TIMEOUT(clips.size() == kSentences.size() &&
					 std::all_of(clips.cbegin(), clips.cend(),
						     [](const Clip &c) { return c.ended; }),
				 stream.size() / 2 * 1000 / kRate + kResultsWaitMs);
	const QPair<double, double> usage = usageOf(service.processId());
	qInfo("service: %.0f MB resident, %.2f s of processor time in %.1f s of session", usage.first,
	      usage.second - cpuAtStart, clock.elapsed() / 1000.0);
	client.disconnectFromServer();
	QVERIFY(service.stop());
	for (const QString &line : service.log().split('\n')) {
		if (line.contains(QLatin1String(": sentence ")))
			qInfo("%s", qPrintable(line));
	}

	QVERIFY(!interims.isEmpty());
	QCOMPARE(finals.size(), kSentences.size());
	QCOMPARE(captions.value("es").size(), kSentences.size());
	QCOMPARE(captions.value("ca").size(), kSentences.size());
	QCOMPARE(captions.value("fr").size(), kTranslatedSentences);
	const QList<Caption> spanishCaptions = captions.value("es");
	const QList<Caption> catalanCaptions = captions.value("ca");
	const QList<Caption> frenchCaptions = captions.value("fr");
	int errors = 0;
	int words = 0;
	for (qsizetype i = 0; i < kSentences.size(); ++i) {
		const QString heard = finals.at(i).second;
		const QString interim =
			longestInterimBefore(interims, i == 0 ? 0 : finals.at(i - 1).first, finals.at(i).first);
		const QStringList reference = wordsOf(kSentences.at(i));
		QVERIFY2(wordErrors(reference.mid(0, wordsOf(interim).size()), wordsOf(interim)) <= kMaxWordErrors,
			 qPrintable(interim));
		const int sentenceErrors = wordErrors(wordsOf(kSentences.at(i)), wordsOf(heard));
		errors += sentenceErrors;
		words += static_cast<int>(wordsOf(kSentences.at(i)).size());
		const Caption &spanish = spanishCaptions.at(i);
		const Clip &clip = clips.value(spanish.clipId);
		const double clipSeconds = double(clip.pcm.size()) / 2 / clip.rate;
		qInfo("sentence %lld: \"%s\" heard as \"%s\" (%d word errors, longest interim \"%s\"); es \"%s\"",
		      static_cast<long long>(i + 1), qPrintable(kSentences.at(i)), qPrintable(heard), sentenceErrors,
		      qPrintable(interim), qPrintable(spanish.text));
		qInfo("sentence %lld: ca \"%s\"", static_cast<long long>(i + 1),
		      qPrintable(catalanCaptions.at(i).text));
		qInfo("sentence %lld after its end: final %lld ms, caption %lld ms, first speech byte %lld ms",
		      static_cast<long long>(i + 1), finals.at(i).first - sentenceEndMs.at(i),
		      spanish.atMs - sentenceEndMs.at(i), clip.firstByteMs - sentenceEndMs.at(i));
		QVERIFY(!interim.isEmpty());
		QVERIFY(!spanish.text.isEmpty());
		if (i < kTranslatedSentences) {
			qInfo("sentence %lld: fr \"%s\"", static_cast<long long>(i + 1),
			      qPrintable(frenchCaptions.at(i).text));
			QVERIFY2(wordsOf(frenchCaptions.at(i).text) != wordsOf(heard),
				 qPrintable(frenchCaptions.at(i).text));
			QVERIFY2(wordsOf(catalanCaptions.at(i).text) != wordsOf(heard),
				 qPrintable(catalanCaptions.at(i).text));
			QVERIFY2(wordsOf(spanish.text) != wordsOf(heard), qPrintable(spanish.text));
		} else {
			QCOMPARE(catalanCaptions.at(i).text, heard);
			QCOMPARE(spanish.text, heard);
		}
		QVERIFY(clips.contains(spanish.clipId));
		QVERIFY2(rms(clip.pcm) > kSilentRms, qPrintable(QString::number(rms(clip.pcm))));
		QVERIFY2(std::abs(clipSeconds - spanish.duration) < kDurationToleranceSec,
			 qPrintable(QStringLiteral("clip %1 s, caption %2 s").arg(clipSeconds).arg(spanish.duration)));
	}
	qInfo("word error rate %.1f %% (%d of %d words)", 100.0 * errors / words, errors, words);
	QVERIFY(errors <= kMaxWordErrors);
}

// Four sessions share one Whisper model, served in turn, each with its
// recogniser and speech on a thread of its own: four plug-ins speaking at once
// each see every Spanish caption before the pause after its sentence is over,
// so that none falls behind the speech. (How fast: bench/bench_pipeline.)
void TestDevServiceLive::fourSessionsAtOnceKeepUpWithTheSpeech()
{
	constexpr int kSessions = 4;
	constexpr qint64 kCaptionBoundMs = kGapMs;
	const QStringList sentences = kSentences.mid(0, kTranslatedSentences);
	QByteArray stream;
	QList<qint64> sentenceEndMs;
	QVERIFY(makeSpeech(sentences, &stream, &sentenceEndMs));

	DevServiceProcess service;
	QVERIFY(service.start(kLiveArguments + QStringList{QStringLiteral("--verbose")}, kStartMs));
	qRegisterMetaType<WsState>("WsState");
	const QJsonArray targets{QJsonObject{{"code", "es"}, {"dubbing", true}, {"captions", true}}};
	QElapsedTimer clock;
	std::vector<std::unique_ptr<WSClient>> clients;
	QList<QList<qint64>> captionAtMs(kSessions);
	// What the service said, when the captions are late or missing.
	auto report = qScopeGuard([&] {
		if (QTest::currentTestFailed())
			qInfo().noquote() << service.log().right(5000);
	});
	for (int i = 0; i < kSessions; ++i) {
		clients.push_back(std::make_unique<WSClient>(nullptr));
		QObject::connect(clients.back().get(), &WSClient::captionUpdated,
				 [&captionAtMs, &clock, i](const QString &, const QString &, double, int) {
					 captionAtMs[i].append(clock.elapsed());
				 });
		clients.back()->connectToServer(DevServiceProcess::kKey, service.url().toString(), QStringLiteral("en"),
						targets, QStringLiteral("translated"));
	}
	for (const auto &client : clients)
		QTRY_COMPARE_WITH_TIMEOUT(client->currentState(), WsState::Connected, kStartMs);
	// The one Whisper model serves every session; the recognisers of the places are light.
	QCOMPARE(service.log().count(QLatin1String("recognition with whisper")), 1);

	qsizetype sentSamples = 0;
	const qsizetype totalSamples = stream.size() / 2;
	const auto *samples = reinterpret_cast<const short *>(stream.constData());
	QTimer pacer;
	pacer.setTimerType(Qt::PreciseTimer);
	pacer.setInterval(kFrameSamples * 1000 / kRate);
	// When each sentence's end was handed to the clients: on a busy machine
	// this test's own timer may be late, and that is no delay of the service.
	QList<qint64> sentenceHandedMs;
	QObject::connect(&pacer, &QTimer::timeout, [&] {
		const qsizetype due =
			std::min(totalSamples, (clock.elapsed() * kRate / 1000 / kFrameSamples + 1) * kFrameSamples);
		for (; sentSamples < due; sentSamples += kFrameSamples) {
			for (const auto &client : clients)
				client->enqueueAudio(samples + sentSamples, kFrameSamples);
			const qsizetype next = sentenceHandedMs.size();
			if (next < sentenceEndMs.size() &&
			    (sentSamples + kFrameSamples) * 1000 / kRate >= sentenceEndMs.at(next))
				sentenceHandedMs.append(std::max(clock.elapsed(), sentenceEndMs.at(next)));
		}
		if (sentSamples >= totalSamples)
			pacer.stop();
	});
	const double processorAtStart = service.processorSeconds();
	clock.start();
	pacer.start();
	QTRY_VERIFY_WITH_TIMEOUT(std::all_of(captionAtMs.cbegin(), captionAtMs.cend(),
					     [&](const QList<qint64> &at) { return at.size() >= sentences.size(); }),
				 totalSamples * 1000 / kRate + kResultsWaitMs);
	qInfo("service: %.0f MB resident, %.2f s of processor time in %.1f s of %d sessions",
	      service.residentBytes() / 1e6, service.processorSeconds() - processorAtStart, clock.elapsed() / 1000.0,
	      kSessions);
	for (const auto &client : clients)
		client->disconnectFromServer();
	QVERIFY(service.stop());
	for (int i = 0; i < kSessions; ++i) {
		QCOMPARE(captionAtMs.at(i).size(), sentences.size());
		for (qsizetype j = 0; j < sentences.size(); ++j) {
			const qint64 delayMs = captionAtMs.at(i).at(j) - sentenceHandedMs.at(j);
			qInfo("session %d, sentence %lld: caption %lld ms after its end", i + 1,
			      static_cast<long long>(j + 1), static_cast<long long>(delayMs));
			QVERIFY2(delayMs <= kCaptionBoundMs, qPrintable(QString::number(delayMs)));
		}
	}
}

void TestDevServiceLive::refusesLanguagesItCannotServe_data()
{
	QTest::addColumn<QString>("source");
	QTest::addColumn<QJsonArray>("targets");
	QTest::addColumn<QString>("mode");
	QTest::addColumn<QString>("error"); // empty: served
	const QJsonObject spanish{{"code", "es"}, {"dubbing", true}, {"captions", true}};
	const QJsonObject korean{{"code", "ko"}, {"dubbing", false}, {"captions", true}};
	const QJsonObject koreanSpeech{{"code", "ko"}, {"dubbing", true}, {"captions", false}};
	QTest::newRow("a target without a translation")
		<< "en" << QJsonArray{spanish, korean} << "translated"
		<< "Auth failed: This local service cannot translate from \"en\" into ko";
	QTest::newRow("original captions need none") << "en" << QJsonArray{spanish, korean} << "original" << "";
	QTest::newRow("speech needs one, whatever the captions")
		<< "en" << QJsonArray{koreanSpeech} << "original"
		<< "Auth failed: This local service cannot translate from \"en\" into ko";
	QTest::newRow("a spoken language it cannot hear")
		<< "xx" << QJsonArray{spanish} << "translated"
		<< "Auth failed: This local service cannot recognise speech in \"xx\"";
}

// The plug-in reads the refusal as any "auth_error": a language that cannot be
// served is never given the spoken words as its translation.
void TestDevServiceLive::refusesLanguagesItCannotServe()
{
	QFETCH(QString, source);
	QFETCH(QJsonArray, targets);
	QFETCH(QString, mode);
	QFETCH(QString, error);
	DevServiceProcess service;
	QVERIFY(service.start(kLiveArguments, kStartMs));
	qRegisterMetaType<WsState>("WsState");
	WSClient client(nullptr);
	QStringList errors;
	QObject::connect(&client, &WSClient::errorOccurred, [&errors](const QString &text) { errors.append(text); });
	client.connectToServer(DevServiceProcess::kKey, service.url().toString(), source, targets, mode);
	if (error.isEmpty()) {
		QTRY_COMPARE_WITH_TIMEOUT(client.currentState(), WsState::Connected, kStartMs);
		QCOMPARE(errors, QStringList());
		client.disconnectFromServer();
	} else {
		QTRY_COMPARE_WITH_TIMEOUT(errors, QStringList{error}, kStartMs);
		QTRY_COMPARE(client.currentState(), WsState::Disconnected);
	}
	QVERIFY(service.stop());
}

QTEST_GUILESS_MAIN(TestDevServiceLive)
#include "tst_dev_service_live.moc"
