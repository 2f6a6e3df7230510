// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's translation engines side by side on a dozen
// sentences a streamer says: each T5 model's output per target language
// (whether the model is listed for it or not), Apertium's where it has the
// pair, the time per sentence and each model's resident memory, with the core
// count. A print-out to read, not a pass or fail. PARLANTA_BENCH_THREADS sets
// the matrix products' threads (4 by default).
#include <cblas.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include "models/hub_cache.h"
#include "translation/apertium_translator.h"
#include "translation/t5_languages.h"
#include "translation/t5_model.h"

namespace {

constexpr int kDefaultThreads = 4;
constexpr int kMmapThreshold = 128 * 1024;

const char *const kSentences[] = {
	"We'll meet again next week.",
	"Thanks for the follow!",
	"Welcome to the stream, everyone.",
	"Let me know in the chat what you think.",
	"I'll be right back after a short break.",
	"This boss fight is really hard.",
	"Don't forget to subscribe if you enjoyed the video.",
	"Today we are going to build a small wooden house.",
	"Can you hear me well?",
	"Thank you all for watching, see you tomorrow.",
	"The game starts in five minutes.",
	"Happy birthday to my best friend!",
};

const char *const kModels[] = {"google-t5/t5-small", "google/flan-t5-small", "google/flan-t5-base"};
const char *const kTargets[] = {"de", "fr", "es", "it", "pt", "ro", "ru"};
const char *const kApertiumTargets[] = {"es", "ca"};

// Names for the languages T5Languages has no prompt for: the models are asked all the same.
QString promptFor(const QString &code, const QString &text)
{
	const QString prompt = T5Languages::prompt(code, text);
	if (!prompt.isEmpty())
		return prompt;
	return QStringLiteral("translate English to %1: %2")
		.arg(code == QLatin1String("ru") ? "Russian" : "Japanese", text);
}

double residentMegabytes()
{
	QFile status(QStringLiteral("/proc/self/status"));
	if (!status.open(QIODevice::ReadOnly))
		return 0;
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
	}
	return 0;
}

QString quality(const QString &repo, const QString &code)
{
	for (const T5Languages::Served &served : T5Languages::servedBy(repo)) {
		if (served.code == code)
			return served.quality == T5Languages::Quality::Good ? QStringLiteral("good")
									    : QStringLiteral("rough");
	}
	return QStringLiteral("refused");
}

void benchModel(const QString &repo)
{
	const HubCache cache = HubCache::fromEnvironment();
	const QString weights = cache.snapshotFile(repo, cache.commitFor(repo, QStringLiteral("main")),
						   QStringLiteral("model.safetensors"));
	const QString folder = QFileInfo(weights).path();
	if (weights.isEmpty()) {
		std::printf("\n## %s: not in the hub cache (parlanta-devservice --fetch %s ...)\n",
			    qUtf8Printable(repo), qUtf8Printable(repo));
		return;
	}
	const double before = residentMegabytes();
	QElapsedTimer clock;
	clock.start();
	auto model = std::make_unique<T5Model>();
	model->useThreads(openblas_get_num_threads());
	QString error;
	if (!model->load(folder, &error)) {
		std::printf("\n## %s: %s\n", qUtf8Printable(repo), qUtf8Printable(error));
		return;
	}
	std::printf("\n## %s: loaded in %lld ms, %.0f MB resident for the model (weights %lld MB)\n",
		    qUtf8Printable(repo), static_cast<long long>(clock.elapsed()), residentMegabytes() - before,
		    static_cast<long long>(model->weightBytes() >> 20));
	for (const char *target : kTargets) {
		const QString code = QString::fromLatin1(target);
		std::printf("\n### %s -> %s (%s)\n", qUtf8Printable(repo), target, qUtf8Printable(quality(repo, code)));
		QList<double> times;
		for (const char *sentence : kSentences) {
			clock.restart();
			const QString answer = model->generate(promptFor(code, QString::fromUtf8(sentence)));
			times.append(clock.nsecsElapsed() / 1e6);
			std::printf("  %-52s | %s (%.0f ms)\n", sentence, qUtf8Printable(answer), times.last());
		}
		std::sort(times.begin(), times.end());
		std::printf("  time per sentence: median %.0f ms, longest %.0f ms\n", times.at(times.size() / 2),
			    times.last());
	}
}

void benchApertium()
{
	for (const char *target : kApertiumTargets) {
		ApertiumTranslator translator(
			ApertiumTranslator::pairFor(QStringLiteral("en"), QString::fromLatin1(target)), nullptr);
		QString error;
		if (!translator.start(&error)) {
			std::printf("\n### apertium -> %s: %s\n", target, qUtf8Printable(error));
			continue;
		}
		std::printf("\n### apertium -> %s\n", target);
		for (const char *sentence : kSentences) {
			QEventLoop loop;
			QString answer;
			QElapsedTimer clock;
			clock.start();
			translator.translate(QString::fromUtf8(sentence), [&](const QString &translation, bool ok) {
				answer = ok ? translation : QStringLiteral("(no translation)");
				loop.quit();
			});
			loop.exec();
			std::printf("  %-52s | %s (%.0f ms)\n", sentence, qUtf8Printable(answer),
				    clock.nsecsElapsed() / 1e6);
		}
	}
}

}

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	// A fixed threshold: every tensor gets pages of its own and gives them back
	// when its model goes, so that each model's resident memory is its own.
	mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
	// Four threads for the matrix products unless PARLANTA_BENCH_THREADS says otherwise.
	const int threads = qEnvironmentVariableIntValue("PARLANTA_BENCH_THREADS");
	openblas_set_num_threads(threads > 0 ? threads : kDefaultThreads);
	std::printf(
		"# Translation of a streamer's sentences from English: %d cores, %d threads for the matrix products\n",
		QThread::idealThreadCount(), openblas_get_num_threads());
	benchApertium();
	for (const char *repo : kModels)
		benchModel(QString::fromLatin1(repo));
	return 0;
}
