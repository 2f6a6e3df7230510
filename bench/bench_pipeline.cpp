// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's live pipeline end to end, as a plug-in meets it:
// English sentences (flite) are streamed in real time through the plug-in's
// session client, and the time from the end of each sentence to its first
// caption is measured (median and 95th percentile), with one and with four
// target languages (the first one dubbed as well, so that its caption waits
// for its speech), Whisper tiny on 2 cores and base on 4 (the service pinned
// with taskset); beside it the real-time factor of each stage (from the
// service's own log), the processor time per session, and the resident memory
// with four languages and of four sessions at once against one.
//
//   bench_pipeline PATH_TO_PARLANTA_DEVSERVICE [SENTENCE_ROUNDS]
// (PARLANTA_BENCH_TARGETS=es,fr,... chooses the target languages;
// PARLANTA_BENCH_RUNS="base, 4 cores, 4 languages" runs only the runs whose
// names contain that text, for an A/B of one change.)
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "common/wav_file.h"
#include "session/ws_client.h"

namespace {

// Samples a second of the mono 16-bit audio used throughout; makeSpeech refuses a file at another
// rate, and the rate given to sox there is written out on its own, so the two must change
// together.
constexpr int kRate = 16000;
// 320 samples, 20 ms of audio: the unit in which measure hands the stream to the clients.
constexpr int kFrameSamples = kRate / 50;
constexpr int kLeadSilenceMs = 1000;
constexpr int kGapMs = 2000;
// The magnitude, out of 32768, from which a sample counts as speech and not as the quiet tail that
// the synthesiser leaves after a sentence.
constexpr int kSpeechLevel = 500;
// Used twice: as the limit for the service to say where it listens, and again for the clients to
// connect.
constexpr int kStartMs = 120000;
constexpr int kSettleMs = 2000;
// Events are still handled for this long after the last sample was due, so that captions of the
// last sentences are counted too.
constexpr int kTailMs = 15000;
constexpr int kToolMs = 20000;
const QString kKey = QStringLiteral("bench_pipeline_key");

// What a streamer says.
const QStringList kSentences{
	QStringLiteral("Welcome back to the stream everyone."),
	QStringLiteral("Today we are going to build a new base."),
	QStringLiteral("Thanks for the follow, it means a lot."),
	QStringLiteral("Let me know in the chat what you think."),
	QStringLiteral("We will meet again next week at the same time."),
	QStringLiteral("I need to find more wood before the night comes."),
};

// Target languages in the order they are tried; the service's --languages says which it serves.
const QStringList kPreferredTargets{QStringLiteral("fr"), QStringLiteral("de"), QStringLiteral("es"),
				    QStringLiteral("it"), QStringLiteral("pt"), QStringLiteral("ja"),
				    QStringLiteral("ro"), QStringLiteral("zh"), QStringLiteral("ru")};

// One configuration to measure. The cores are both what the service is pinned to and its thread
// count, the targets are per session, and 0 targets stands for English captions without
// translation.
struct Run {
	const char *name;
	const char *whisper;
	int cores;
	int sessions;
	int targets;
};

// No target language: captions in the spoken language, recognition alone.
constexpr Run kRuns[] = {
	{"tiny, 2 cores, recognition alone", "tiny", 2, 1, 0},
	{"tiny, 2 cores, 1 language", "tiny", 2, 1, 1},
	{"tiny, 2 cores, 4 languages", "tiny", 2, 1, 4},
	{"base, 4 cores, recognition alone", "base", 4, 1, 0},
	{"base, 4 cores, 1 language", "base", 4, 1, 1},
	{"base, 4 cores, 4 languages", "base", 4, 1, 4},
	{"base, 4 cores, 4 sessions of 1 language", "base", 4, 4, 1},
};

// True only for a normal exit with code 0 within kToolMs; a program that can't be started gives
// false as well. The output is handed over even on failure, so a caller that ignores the result
// may get an empty or partial one.
bool runTool(const QString &program, const QStringList &arguments, QByteArray *out = nullptr)
{
	QProcess process;
	process.start(program, arguments);
	const bool ok = process.waitForFinished(kToolMs) && process.exitStatus() == QProcess::NormalExit &&
			process.exitCode() == 0;
	if (out)
		*out = process.readAllStandardOutput();
	return ok;
}

// Searches backwards for the last sample at or above kSpeechLevel and returns the number of
// samples up to and including it, so that delays count from the end of the voice and not of the
// file. Silence gives 0.
qsizetype speechEnd(const QByteArray &pcm)
{
	const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
	for (qsizetype i = pcm.size() / 2; i > 0; --i)
		if (std::abs(samples[i - 1]) >= kSpeechLevel)
			return i;
	return 0;
}

// The sentences, each followed by a pause, and where each one's speech ends (ms).
bool makeSpeech(const QString &dir, int rounds, QByteArray *stream, QList<qint64> *ends)
{
	// 2000 ms * 16000 / 1000 = 32000 samples, at two bytes each 64000 bytes of silence.
	const QByteArray gap(kGapMs * kRate / 1000 * 2, '\0');
	*stream = QByteArray(kLeadSilenceMs * kRate / 1000 * 2, '\0');
	for (int round = 0; round < rounds; ++round) {
		for (qsizetype i = 0; i < kSentences.size(); ++i) {
			const QString spoken = dir + QStringLiteral("/spoken%1.wav").arg(i);
			const QString resampled = dir + QStringLiteral("/sentence%1.wav").arg(i);
			// Speech is synthesised in the first round only; later rounds load the same files from
			// dir again.
			if (round == 0 && (!runTool(QStringLiteral("flite"),
						    {"-voice", "slt", "-t", kSentences.at(i), "-o", spoken}) ||
					   !runTool(QStringLiteral("sox"),
						    {spoken, "-r", "16000", "-c", "1", "-b", "16", resampled})))
				return false;
			QByteArray pcm;
			int rate = 0;
			QString error;
			if (!WavFile::load(resampled, &pcm, &rate, &error) || rate != kRate)
				return false;
			// Must come before the append, while the stream's size is still where this sentence
			// starts. With the 1000 ms lead (16000 samples) and speech ending at sample 32000 of
			// the first sentence, the end is (16000 + 32000) * 1000 / 16000 = 3000 ms.
			ends->append((stream->size() / 2 + speechEnd(pcm)) * 1000 / kRate);
			stream->append(pcm);
			stream->append(gap);
		}
	}
	return true;
}

// Interpolates between the two nearest ranks: for four values and 0.95 the index is 2.85, so the
// result lies 85 % of the way from the third to the fourth. No values give NAN, which is printed
// as such and can't be taken for a delay of zero.
double percentile(QList<double> values, double fraction)
{
	if (values.isEmpty())
		return NAN;
	std::sort(values.begin(), values.end());
	const double index = fraction * double(values.size() - 1);
	const auto low = static_cast<qsizetype>(std::floor(index));
	const auto high = static_cast<qsizetype>(std::ceil(index));
	return values.at(low) + (values.at(high) - values.at(low)) * (index - double(low));
}

// Takes the field's name with its colon and returns the number after it, in kB: "VmRSS:   2048 kB"
// gives 2048. A process that has gone, or a missing field, gives 0.
qint64 statusKb(qint64 pid, const char *field)
{
	QFile status(QStringLiteral("/proc/%1/status").arg(pid));
	if (!status.open(QIODevice::ReadOnly))
		return 0;
	for (const QByteArray &line : status.readAll().split('\n'))
		if (line.startsWith(field))
			return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLongLong();
	return 0;
}

// User and system time of the whole process since it started, so a span is the difference of two
// calls.
double processorSeconds(qint64 pid)
{
	QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
	if (!stat.open(QIODevice::ReadOnly))
		return 0;
	const QByteArray line = stat.readAll();
	// The program's name stands in parentheses and may itself hold spaces or a parenthesis, so
	// counting starts after the last one. Index 0 is then the state, the third field of the line,
	// which makes 11 and 12 the fourteenth and fifteenth: user and system time in clock ticks.
	const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
	return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Runs the service as a child process for one configuration. Its standard output is read only for
// the address, while its standard error gathers in log, which is complete only after stop().
class Service {
public:
	bool start(const QString &path, const Run &run)
	{
		QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
		environment.insert(QStringLiteral("PARLANTA_DEVSERVICE_KEY"), kKey);
		environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
		process.setProcessEnvironment(environment);
		process.setProcessChannelMode(QProcess::SeparateChannels);
		// The handler captures this object, so a Service must stay where it was when start() ran.
		QObject::connect(&process, &QProcess::readyReadStandardError, &process,
				 [this] { log += QString::fromUtf8(process.readAllStandardError()); });
		// taskset replaces itself with the program it starts, so the process id that measure()
		// looks up in /proc is that of the program at path. Port 0 leaves the choice of port to
		// the system, which is why the address has to be read from the output.
		process.start(QStringLiteral("taskset"),
			      {QStringLiteral("-c"), QStringLiteral("0-%1").arg(run.cores - 1), path,
			       QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--live"),
			       QStringLiteral("--whisper"), QString::fromLatin1(run.whisper),
			       QStringLiteral("--threads"), QString::number(run.cores),
			       QStringLiteral("--max-sessions"), QString::number(std::max(run.sessions, 1)),
			       QStringLiteral("--verbose")});
		const QRegularExpression listening(QStringLiteral("^listening on (ws://\\S+)$"));
		const QDeadlineTimer deadline(kStartMs);
		while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
			// Lines already buffered are checked for first, since the wait is for new data and
			// would pass them over. Waiting a second at most lets the loop look at the deadline
			// and at an early exit.
			if (!process.canReadLine() && !process.waitForReadyRead(1000))
				continue;
			while (process.canReadLine()) {
				const QRegularExpressionMatch match =
					listening.match(QString::fromUtf8(process.readLine()).trimmed());
				if (match.hasMatch()) {
					url = match.captured(1);
					return true;
				}
			}
		}
		std::fprintf(stderr, "the service did not start: %s\n", qPrintable(log.right(3000)));
		return false;
	}

	// Asks the process to end, then collects what it wrote to standard error on its way out; read
	// the log after this.
	void stop()
	{
		process.terminate();
		process.waitForFinished(10000);
		log += QString::fromUtf8(process.readAllStandardError());
	}

	QProcess process;
	QString url;
	QString log;
};

// The languages the service translates into from English, in the preferred order.
QStringList servedTargets(const QString &path)
{
	// The result of the call is left unchecked: without output no line matches and the list stays
	// empty, so main() skips the runs that need a language.
	QByteArray out;
	runTool(path, {QStringLiteral("--languages")}, &out);
	QStringList served;
	for (const QString &target : kPreferredTargets) {
		// Each entry returned is the code and the engine, as in "fr=engine". measure() uses only
		// the part before the equals sign, so plain codes from PARLANTA_BENCH_TARGETS work there
		// as well.
		const QRegularExpression line(QStringLiteral("^language %1 \\S+ translation=(\\S+)").arg(target),
					      QRegularExpression::MultilineOption);
		const QRegularExpressionMatch match = line.match(QString::fromUtf8(out));
		if (match.hasMatch() && match.captured(1) != QLatin1String("none"))
			served.append(target + QLatin1Char('=') + match.captured(1));
	}
	return served;
}

// The figures of one run. If the service didn't start they keep these defaults, and the
// percentiles print as NAN.
struct Result {
	QList<double> firstCaption; // s after the sentence's end, per sentence and session
	QList<double> allCaptions;  // when every target of the session had one
	int missing = 0;
	double residentMb = 0;
	double peakMb = 0;
	double processorPerSession = 0; // cores
	QStringList stageCosts;
};

// Starts a fresh service, connects the run's sessions, feeds all of them the same stream at the
// pace of speech, and reads the service's costs before closing anything. The ends are milliseconds
// from the stream's start, so they compare directly with the clock started beside the first frame.
Result measure(const QString &path, const Run &run, const QStringList &targets, const QByteArray &stream,
	       const QList<qint64> &ends)
{
	Result result;
	Service service;
	if (!service.start(path, run))
		return result;
	// The order matters: an entry is dubbed if the array is still empty when it is built, which
	// holds for the first target alone.
	QJsonArray targetArray;
	if (run.targets == 0)
		targetArray.append(QJsonObject{{"code", "en"}, {"captions", true}, {"dubbing", false}});
	// The first language is dubbed too, as a streamer would have it: its caption waits for its speech.
	for (const QString &target : targets.mid(0, run.targets))
		targetArray.append(QJsonObject{
			{"code", target.section('=', 0, 0)}, {"captions", true}, {"dubbing", targetArray.isEmpty()}});
	std::vector<std::unique_ptr<WSClient>> clients;
	QElapsedTimer clock;
	// Per session, per sentence: when each language's first caption came.
	std::vector<QList<QMap<QString, qint64>>> arrivals(run.sessions, QList<QMap<QString, qint64>>(ends.size()));
	for (int i = 0; i < run.sessions; ++i) {
		clients.push_back(std::make_unique<WSClient>(nullptr));
		QObject::connect(clients.back().get(), &WSClient::captionUpdated,
				 [&arrivals, &clock, &ends, i](const QString &language, const QString &, double, int) {
					 const qint64 at = clock.elapsed();
					 // The caption is counted for the latest sentence that has ended by now, and
					 // dropped if none has. With ends at 3000 and 7000 ms, one arriving at 8200 ms
					 // belongs to the second sentence with a delay of 1200 ms.
					 qsizetype sentence = -1;
					 for (qsizetype j = 0; j < ends.size() && ends.at(j) <= at; ++j)
						 sentence = j;
					 // Only the first caption in a language counts for a sentence; later updates
					 // leave its time as it is.
					 if (sentence >= 0 && !arrivals[i][sentence].contains(language))
						 arrivals[i][sentence].insert(language, at - ends.at(sentence));
				 });
		clients.back()->connectToServer(kKey, service.url, QStringLiteral("en"), targetArray,
						QStringLiteral("translated"));
	}
	QDeadlineTimer connected(kStartMs);
	while (!connected.hasExpired() && !std::all_of(clients.cbegin(), clients.cend(), [](const auto &client) {
		return client->currentState() == WsState::Connected;
	}))
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	// Lets the work of connecting die down before the processor time is first read, so that it
	// weighs less on the per-session figure.
	QDeadlineTimer settle(kSettleMs);
	while (!settle.hasExpired())
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

	const qint64 pid = service.process.processId();
	const double processorAtStart = processorSeconds(pid);
	const auto *samples = reinterpret_cast<const short *>(stream.constData());
	const qsizetype total = stream.size() / 2;
	qsizetype sent = 0;
	// Started right before the first frame, as the caption handler and the pacing below both take
	// it as the position in the stream.
	clock.start();
	const qint64 streamMs = total * 1000 / kRate;
	while (clock.elapsed() < streamMs + kTailMs) {
		// A frame is due as soon as its time begins: at 50 ms, 800 samples have passed, which is 2
		// whole frames, plus one makes 3, so 960 samples are due. Working from the clock and not
		// from the number of passes lets a late pass catch up.
		const qsizetype due =
			std::min(total, (clock.elapsed() * kRate / 1000 / kFrameSamples + 1) * kFrameSamples);
		for (; sent < due; sent += kFrameSamples)
			for (const auto &client : clients)
				client->enqueueAudio(samples + sent, kFrameSamples);
		QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
		// Without the pause this loop would keep a core busy, perhaps one of those the service is
		// pinned to, and so distort the delays.
		QThread::msleep(5);
	}
	const double seconds = clock.elapsed() / 1000.0;
	// The time includes the pauses and the tail, not speech alone. 30 processor seconds over 60 s
	// with four sessions give 0.125 cores each.
	result.processorPerSession = (processorSeconds(pid) - processorAtStart) / seconds / run.sessions;
	// Read while the sessions are still open and the process exists; after stop() both values
	// would be 0. VmHWM is the highest resident size since the process started, so it includes the
	// loading of the models.
	result.residentMb = statusKb(pid, "VmRSS:") / 1024.0;
	result.peakMb = statusKb(pid, "VmHWM:") / 1024.0;
	for (const auto &client : clients)
		client->disconnectFromServer();
	// Time for the clients to close their connections before the service is told to end.
	QDeadlineTimer closing(2000);
	while (!closing.hasExpired())
		QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
	service.stop();
	for (const auto &session : arrivals) {
		for (const QMap<QString, qint64> &sentence : session) {
			if (sentence.isEmpty()) {
				++result.missing;
				continue;
			}
			const QList<qint64> delays = sentence.values();
			// The fastest language stands for the sentence and the slowest for all of them: delays
			// of 900 and 1400 ms add 0.9 s here and 1.4 s below. The second is added only when
			// every target had a caption, so that list can be shorter.
			result.firstCaption.append(*std::min_element(delays.cbegin(), delays.cend()) / 1000.0);
			if (sentence.size() == targetArray.size())
				result.allCaptions.append(*std::max_element(delays.cbegin(), delays.cend()) / 1000.0);
		}
	}
	static const QRegularExpression costs(QStringLiteral("stage costs: (.*)$"),
					      QRegularExpression::MultilineOption);
	// Searched after stop(), which adds the last of the service's output to the log.
	for (auto it = costs.globalMatch(service.log); it.hasNext();)
		result.stageCosts.append(it.next().captured(1));
	return result;
}

}

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	if (argc < 2) {
		std::fprintf(stderr, "usage: bench_pipeline PATH_TO_PARLANTA_DEVSERVICE [SENTENCE_ROUNDS]\n");
		return 2;
	}
	const QString path = QString::fromLocal8Bit(argv[1]);
	// Text that isn't a number reads as 0 and is raised to one round.
	const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 2;
	// Registered by name so that signals carrying this type can be queued between threads.
	qRegisterMetaType<WsState>("WsState");
	QTemporaryDir dir;
	QByteArray stream;
	QList<qint64> ends;
	if (!makeSpeech(dir.path(), rounds, &stream, &ends)) {
		std::fprintf(stderr, "flite or sox failed\n");
		return 1;
	}
	// PARLANTA_BENCH_TARGETS=es,ca picks the languages instead.
	const QString chosen = qEnvironmentVariable("PARLANTA_BENCH_TARGETS");
	const QStringList targets = chosen.isEmpty() ? servedTargets(path) : chosen.split(QLatin1Char(','));
	std::printf("bench_pipeline: %d cores on this machine; %lld sentences of flite speech in real time, %lld s\n",
		    QThread::idealThreadCount(), static_cast<long long>(ends.size()),
		    static_cast<long long>(stream.size() / 2 / kRate));
	std::printf("target languages (engine): %s\n", qPrintable(targets.join(QStringLiteral(", "))));
	double oneSessionPeak = 0;
	const QString only = qEnvironmentVariable("PARLANTA_BENCH_RUNS");
	for (const Run &run : kRuns) {
		// Without the variable the text is empty, which every name contains, so all the runs are
		// tried.
		if (!QString::fromLatin1(run.name).contains(only))
			continue;
		if (run.cores > QThread::idealThreadCount() || targets.size() < run.targets) {
			std::printf("\n%s: skipped (%d cores, %lld languages here)\n", run.name,
				    QThread::idealThreadCount(), static_cast<long long>(targets.size()));
			continue;
		}
		const Result result = measure(path, run, targets, stream, ends);
		std::printf("\n%s\n", run.name);
		std::printf("  first caption after the sentence's end: median %.2f s, p95 %.2f s (%lld captions, %d "
			    "sentences without one)\n",
			    percentile(result.firstCaption, 0.5), percentile(result.firstCaption, 0.95),
			    static_cast<long long>(result.firstCaption.size()), result.missing);
		if (run.targets > 1)
			std::printf("  every language's caption: median %.2f s, p95 %.2f s\n",
				    percentile(result.allCaptions, 0.5), percentile(result.allCaptions, 0.95));
		std::printf("  processor per session: %.2f cores; resident %.0f MB (peak %.0f MB)\n",
			    result.processorPerSession, result.residentMb, result.peakMb);
		if (run.targets == 0)
			std::printf("  recognition: %.3f s of processor per second of speech streamed\n",
				    result.processorPerSession);
		for (const QString &cost : result.stageCosts)
			std::printf("  %s\n", qPrintable(cost));
		// Kept for the run with several sessions, which therefore has to stand later in kRuns. If
		// this one is filtered out or skipped, the value stays 0 and no ratio is printed.
		if (QLatin1String(run.whisper) == QLatin1String("base") && run.sessions == 1 && run.targets == 1)
			oneSessionPeak = result.peakMb;
		if (run.sessions > 1 && oneSessionPeak > 0)
			std::printf("  %d sessions against one: %.2f x the memory (goal under 1.2 x)\n", run.sessions,
				    result.peakMb / oneSessionPeak);
		// Each run takes minutes, so its result is pushed out at once even when the output goes to
		// a pipe or file.
		std::fflush(stdout);
	}
	return 0;
}
