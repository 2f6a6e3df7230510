// SPDX-License-Identifier: GPL-2.0-or-later
// Word error rate and real-time factor of the development service's speech
// recognition on the LibriVox recordings of pocketsphinx-testdata: PocketSphinx
// as it was, and Whisper per model given (NAME=FOLDER, a model's folder), each
// recording streamed through the live path (voice activity, utterances) for
// the words, and transcribed whole for the time. Optional: --anchor FILE, the
// lines "NAME<TAB>TEXT" another recogniser heard in them, printed beside.
#include <QCoreApplication>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "common/wav_file.h"
#include "devservice/read_speech.h"
#include "recognition/sphinx_recognizer.h"
#include "recognition/whisper_model.h"
#include "recognition/whisper_queue.h"
#include "recognition/whisper_recognizer.h"

namespace {

constexpr int kRate = 16000;
constexpr int kTrailingSilenceMs = 1500;
constexpr qsizetype kFrameBytes = kRate / 50 * 2;
// An utterance's answer comes within this of the one before, or there is none left.
constexpr int kQuietMs = 5000;
// Streamed in real time: the recordings one after another with this pause between them.
constexpr int kStreamPauseMs = 1500;
constexpr int kFeedEveryMs = 20;
constexpr const char *kSphinxModel = "/usr/share/pocketsphinx/model/en-us";

struct Score {
	int errors = 0;
	int words = 0;
	double audioSeconds = 0.0;
	double inferenceSeconds = 0.0;
};

QByteArray pcmOf(const ReadSpeech::Recording &recording)
{
	QByteArray pcm;
	int rate = 0;
	QString error;
	if (!WavFile::load(recording.wavPath, &pcm, &rate, &error) || rate != kRate)
		return {};
	return pcm;
}

// Everything the recogniser says about one recording, fed in the plug-in's
// 20 ms frames as fast as it takes them, then a pause.
QString hear(SpeechRecognizer *recognizer, const QByteArray &pcm)
{
	QSignalSpy utterances(recognizer, &SpeechRecognizer::utterance);
	const QByteArray stream = pcm + QByteArray(kTrailingSilenceMs * kRate / 1000 * 2, '\0');
	for (qsizetype at = 0; at < stream.size(); at += kFrameBytes)
		recognizer->feed(stream.mid(at, kFrameBytes));
	while (utterances.wait(kQuietMs)) {
	}
	QStringList text;
	for (const QList<QVariant> &arguments : utterances)
		text.append(arguments.first().toString());
	return text.join(QLatin1Char(' '));
}

void count(Score *score, const ReadSpeech::Recording &recording, const QString &heard)
{
	const QStringList reference = ReadSpeech::words(recording.transcription);
	const int errors = ReadSpeech::wordErrors(reference, ReadSpeech::words(heard));
	score->errors += errors;
	score->words += int(reference.size());
	std::printf("    %-44s %2d/%2lld  %s\n", qPrintable(recording.name), errors,
		    static_cast<long long>(reference.size()), qPrintable(heard));
}

void printScore(const char *engine, const Score &score)
{
	std::printf("  %-28s WER %5.1f %% (%d errors in %d words)", engine,
		    100.0 * score.errors / std::max(1, score.words), score.errors, score.words);
	if (score.inferenceSeconds > 0)
		std::printf(", real-time factor %.3f (%.2f s for %.1f s of speech)",
			    score.inferenceSeconds / score.audioSeconds, score.inferenceSeconds, score.audioSeconds);
	std::printf("\n\n");
	std::fflush(stdout);
}

// The recordings streamed in real time with pauses, as a speaker would say
// them: the delay of each utterance after the end of its recording (which the
// corpus cut where the sentence's last word ends).
void printDelays(SpeechRecognizer *recognizer, const QList<ReadSpeech::Recording> &recordings)
{
	QByteArray stream;
	QList<qint64> endsMs;
	for (const ReadSpeech::Recording &recording : recordings) {
		const QByteArray pcm = pcmOf(recording);
		endsMs.append((stream.size() + pcm.size()) / 2 * 1000 / kRate);
		stream += pcm + QByteArray(kStreamPauseMs * kRate / 1000 * 2, '\0');
	}
	QList<qint64> heardMs;
	QElapsedTimer clock;
	QObject::connect(recognizer, &SpeechRecognizer::utterance, recognizer,
			 [&] { heardMs.append(clock.elapsed()); });
	qsizetype sent = 0;
	QTimer feeder;
	QObject::connect(&feeder, &QTimer::timeout, recognizer, [&] {
		const qsizetype due = std::min(stream.size(), qsizetype(clock.elapsed() * kRate / 1000) * 2);
		recognizer->feed(stream.mid(sent, due - sent));
		sent = due;
	});
	clock.start();
	feeder.start(kFeedEveryMs);
	QEventLoop loop;
	QTimer::singleShot(int(stream.size() / 2 * 1000 / kRate) + kQuietMs, &loop, &QEventLoop::quit);
	loop.exec();
	recognizer->disconnect(recognizer);
	QList<qint64> delays;
	for (qsizetype i = 0, heard = 0; i < endsMs.size(); ++i) {
		// The last utterance before the next recording's end belongs to this one.
		qint64 last = -1;
		for (; heard < heardMs.size() && (i + 1 == endsMs.size() || heardMs[heard] < endsMs[i + 1]); ++heard)
			last = heardMs[heard];
		if (last >= 0)
			delays.append(last - endsMs[i]);
	}
	std::sort(delays.begin(), delays.end());
	std::printf("    streamed in real time: %lld of %lld recordings answered, delay after the end of each:",
		    static_cast<long long>(delays.size()), static_cast<long long>(endsMs.size()));
	for (const qint64 delay : delays)
		std::printf(" %lld", static_cast<long long>(delay));
	std::printf(" ms (median %lld ms)\n",
		    delays.isEmpty() ? -1LL : static_cast<long long>(delays[delays.size() / 2]));
}

void benchSphinx(const QList<ReadSpeech::Recording> &recordings)
{
	SphinxRecognizer recognizer(QString::fromLatin1(kSphinxModel), nullptr);
	if (!recognizer.load())
		return;
	std::printf("PocketSphinx (en-us)\n");
	Score score;
	for (const ReadSpeech::Recording &recording : recordings)
		count(&score, recording, hear(&recognizer, pcmOf(recording)));
	printDelays(&recognizer, recordings);
	printScore("PocketSphinx", score);
}

void benchWhisper(const QString &name, const QString &folder, const QList<ReadSpeech::Recording> &recordings)
{
	QString error;
	QElapsedTimer clock;
	clock.start();
	std::unique_ptr<WhisperModel> loaded = WhisperModel::load(WhisperModel::Files::inFolder(folder), &error);
	if (!loaded) {
		std::printf("Whisper %s: %s\n\n", qPrintable(name), qPrintable(error));
		return;
	}
	std::printf("Whisper %s (loaded in %lld ms)\n", qPrintable(name), static_cast<long long>(clock.elapsed()));
	const WhisperModel *model = loaded.get();
	WhisperQueue queue(std::move(loaded), nullptr);
	WhisperRecognizer recognizer(&queue, QStringLiteral("en"), nullptr);
	if (!recognizer.load())
		return;
	Score score;
	for (const ReadSpeech::Recording &recording : recordings) {
		const QByteArray pcm = pcmOf(recording);
		count(&score, recording, hear(&recognizer, pcm));
		std::vector<float> samples(size_t(pcm.size() / 2));
		const auto *pcm16 = reinterpret_cast<const qint16 *>(pcm.constData());
		for (size_t i = 0; i < samples.size(); ++i)
			samples[i] = pcm16[i] / 32768.0f;
		clock.restart();
		Ort::RunOptions run;
		model->transcribe(samples, model->languageToken(QStringLiteral("en")), run, &error);
		score.inferenceSeconds += clock.nsecsElapsed() / 1e9;
		score.audioSeconds += double(samples.size()) / kRate;
	}
	printDelays(&recognizer, recordings);
	printScore(qPrintable(QStringLiteral("Whisper ") + name), score);
}

void benchAnchor(const QString &path, const QList<ReadSpeech::Recording> &recordings)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		std::printf("anchor: cannot read %s\n", qPrintable(path));
		return;
	}
	QMap<QString, QString> heard;
	QTextStream lines(&file);
	QString title = lines.readLine();
	while (!lines.atEnd()) {
		const QString line = lines.readLine();
		heard.insert(line.section(QLatin1Char('\t'), 0, 0), line.section(QLatin1Char('\t'), 1));
	}
	std::printf("%s\n", qPrintable(title));
	Score score;
	for (const ReadSpeech::Recording &recording : recordings)
		count(&score, recording, heard.value(recording.name));
	printScore(qPrintable(title.section(QLatin1Char(' '), 0, 1)), score);
}

}

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	const QList<ReadSpeech::Recording> recordings = ReadSpeech::recordings();
	if (recordings.isEmpty()) {
		std::fprintf(stderr,
			     "bench_recognition: the LibriVox recordings of pocketsphinx-testdata are not there\n");
		return 1;
	}
	std::printf("Speech recognition on %lld LibriVox recordings, %u cores, %s\n\n",
		    static_cast<long long>(recordings.size()), std::thread::hardware_concurrency(),
		    "onnxruntime on the service's shared pool (half the cores)");
	benchSphinx(recordings);
	QStringList arguments = app.arguments().mid(1);
	for (qsizetype i = 0; i < arguments.size(); ++i) {
		if (arguments[i] == QLatin1String("--anchor") && i + 1 < arguments.size())
			benchAnchor(arguments[++i], recordings);
		else
			benchWhisper(arguments[i].section(QLatin1Char('='), 0, 0),
				     arguments[i].section(QLatin1Char('='), 1), recordings);
	}
	return 0;
}
