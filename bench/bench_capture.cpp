// SPDX-License-Identifier: GPL-2.0-or-later
// Costs and delays of the capture path:
//  - the capture callback on 1024-frame stereo blocks (no dubbed outputs, and
//    eight outputs playing speech), and libobs's own resampler (swresample)
//    making the same 16 kHz mono 16-bit audio from the same blocks, side by
//    side, with their ratio;
//  - a dubbed output's block (its own mix, and with the hand-off to the host)
//    for one and eight outputs playing speech, and a 100 ms speech chunk at
//    24 kHz entering an output;
//  - the delay from a block entering the callback to the last sample it
//    produced arriving at a loopback server, over real-time audio.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <media-io/audio-resampler.h>
#include <obs.hpp>
#include <util/platform.h>

#include "audio/audio_fan_out.h"
#include "audio/capture_converter.h"
#include "audio/dubbed_source.h"
#include "plugin_parts.h"
#include "loopback_server.h"
#include "session/ws_client.h"
#include "support/signal_analysis.h"
#include "support/tone_source.h"
#include "support/obs_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrames = 1024;
constexpr double kBlockSeconds = double(kFrames) / CaptureConverter::kInputRate;
constexpr int kBlocksBetweenDrains = 256; // well inside the uplink ring
constexpr int kDefaultLatencySeconds = 30;
constexpr int64_t kFullFrameBytes = 320; // 10 ms of uplink audio

PluginParts *parts = nullptr;
obs_source_t *captured = nullptr;
LoopbackServer *server = nullptr;
int64_t framesCaptured = 0; // frames handed to the callback since the session began

// A 1 kHz stereo sine at 48 kHz, as the host hands it over.
struct SineBlock {
	SineBlock()
	{
		for (uint32_t i = 0; i < kFrames; ++i) {
			left[i] = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * i / 48000.0f);
			right[i] = 0.8f * left[i];
		}
		audio.frames = kFrames;
		audio.data[0] = reinterpret_cast<uint8_t *>(left);
		audio.data[1] = reinterpret_cast<uint8_t *>(right);
		audio.timestamp = os_gettime_ns();
	}

	// The next block, stamped as the host stamps consecutive blocks.
	void advance() { audio.timestamp += uint64_t(kBlockSeconds * 1e9); }

	float left[kFrames];
	float right[kFrames];
	audio_data audio = {};
};

int64_t expectedUplinkBytes()
{
	return framesCaptured / 3 * 2;
}

void waitUntilDrained()
{
	while (server->receivedBytes() < expectedUplinkBytes())
		std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_CaptureCallback(benchmark::State &state)
{
	SineBlock block;
	int sinceDrain = 0;
	for (auto _ : state) {
		AudioFanOut::captureCallback(&parts->audio(), nullptr, &block.audio, false);
		block.advance();
		framesCaptured += kFrames;
		if (++sinceDrain == kBlocksBetweenDrains) {
			// Let the sender empty the ring, so that every block is really queued.
			state.PauseTiming();
			waitUntilDrained();
			sinceDrain = 0;
			state.ResumeTiming();
		}
	}
}
BENCHMARK(BM_CaptureCallback)->Unit(benchmark::kNanosecond)->Iterations(100000);

// The converter alone, without the lock and the uplink queue around it.
void BM_CaptureConverter(benchmark::State &state)
{
	SineBlock block;
	float carry[CaptureConverter::kMaxCarry] = {};
	int32_t carryCount = 0;
	static int16_t out[CaptureConverter::kMaxOutput];
	for (auto _ : state) {
		size_t count = CaptureConverter::convert(block.left, block.right, kFrames, carry, carryCount, out);
		benchmark::DoNotOptimize(count);
		benchmark::ClobberMemory();
	}
}
BENCHMARK(BM_CaptureConverter)->Unit(benchmark::kNanosecond);

// libobs's own resampler making the service's 16 kHz mono 16-bit audio.
class LibobsResampler {
public:
	LibobsResampler()
	{
		const resample_info from{CaptureConverter::kInputRate, AUDIO_FORMAT_FLOAT_PLANAR, SPEAKERS_STEREO};
		const resample_info to{16000, AUDIO_FORMAT_16BIT, SPEAKERS_MONO};
		resampler = audio_resampler_create(&to, &from);
	}
	~LibobsResampler() { audio_resampler_destroy(resampler); }
	LibobsResampler(const LibobsResampler &) = delete;
	LibobsResampler &operator=(const LibobsResampler &) = delete;

	void resample(const SineBlock &block)
	{
		const uint8_t *input[MAX_AV_PLANES] = {block.audio.data[0], block.audio.data[1]};
		uint8_t *output[MAX_AV_PLANES] = {};
		uint32_t outFrames = 0;
		uint64_t offset = 0;
		audio_resampler_resample(resampler, output, &outFrames, &offset, input, kFrames);
		benchmark::DoNotOptimize(output[0]);
		benchmark::DoNotOptimize(outFrames);
	}

private:
	audio_resampler_t *resampler = nullptr;
};

void BM_LibobsResampler(benchmark::State &state)
{
	LibobsResampler resampler;
	SineBlock block;
	for (auto _ : state)
		resampler.resample(block);
}
BENCHMARK(BM_LibobsResampler)->Unit(benchmark::kNanosecond);

// Eight dubbing languages, as the controller would route them.
const QStringList kDubbedLanguages{"de", "es", "fr", "it", "ja", "ko", "pt", "zh"};
constexpr int kTtsRate = 24000;
constexpr size_t kChunkSamples = kTtsRate / 10;
// Speech is topped up as the service would send it: a little at a time, so
// that an output's queue holds between 1 and 1.5 s, well past its pre-buffer.
constexpr size_t kQueuedSpeech = 72000;
constexpr int kBlocksBetweenRefills = 25;

const std::vector<short> &speechChunk()
{
	static const std::vector<short> chunk = SignalAnalysis::sinePcm(600.0, 0.4, kTtsRate, kChunkSamples);
	return chunk;
}

// Keeps an output playing: tops its clip up to kQueuedSpeech.
void topUp(DubbedSource &output)
{
	while (output.queuedSamples() < kQueuedSpeech)
		output.pushTtsAudio(1, speechChunk().data(), kChunkSamples, kTtsRate);
}

std::vector<std::unique_ptr<DubbedSource>> makeOutputs(size_t count)
{
	std::vector<std::unique_ptr<DubbedSource>> outputs;
	for (size_t i = 0; i < count; ++i) {
		const std::string code = kDubbedLanguages.at(int(i)).toStdString();
		outputs.push_back(std::make_unique<DubbedSource>(code, "Bench " + code));
		topUp(*outputs.back());
	}
	return outputs;
}

// All outputs' work for one block: the plug-in's own mix, or with the
// hand-off to the host (obs_source_output_audio) as the capture path does it.
template<bool toHost>
void BM_PushOriginalAudio(benchmark::State &state)
{
	auto outputs = makeOutputs(size_t(state.range(0)));
	SineBlock block;
	int sinceRefill = 0;
	for (auto _ : state) {
		for (auto &output : outputs) {
			if (toHost) {
				output->pushOriginalAudio(block.left, block.right, kFrames,
							  CaptureConverter::kInputRate, block.audio.timestamp);
			} else {
				obs_source_audio mixed = output->mixOriginalAudio(block.left, block.right, kFrames,
										  CaptureConverter::kInputRate,
										  block.audio.timestamp);
				benchmark::DoNotOptimize(mixed);
			}
		}
		benchmark::ClobberMemory();
		block.advance();
		if (++sinceRefill == kBlocksBetweenRefills) {
			state.PauseTiming();
			for (auto &output : outputs)
				topUp(*output);
			sinceRefill = 0;
			state.ResumeTiming();
		}
	}
}
BENCHMARK(BM_PushOriginalAudio<false>)->Name("BM_PushOriginalAudio_Mix")->Arg(1)->Arg(8);
BENCHMARK(BM_PushOriginalAudio<true>)->Name("BM_PushOriginalAudio_ToHost")->Arg(1)->Arg(8);

// One 100 ms chunk at 24 kHz resampled into an output's queue.
void BM_PushTtsAudio(benchmark::State &state)
{
	DubbedSource output("es", "Bench speech");
	int chunks = 0;
	for (auto _ : state) {
		output.pushTtsAudio(1, speechChunk().data(), kChunkSamples, kTtsRate);
		if (++chunks == 90) { // stays below the queue's bound
			state.PauseTiming();
			output.flush();
			chunks = 0;
			state.ResumeTiming();
		}
	}
}
BENCHMARK(BM_PushTtsAudio)->Unit(benchmark::kNanosecond);

void topUpAll()
{
	for (const QString &code : kDubbedLanguages)
		topUp(*parts->audio().output(code));
}

// The plug-in's eight outputs, each playing speech.
void startDubbing()
{
	QMap<QString, LanguageTarget> targets;
	for (const QString &code : kDubbedLanguages)
		targets.insert(code, LanguageTarget{true, false});
	parts->settings().setLanguageTargets(targets);
	topUpAll();
}

// The capture callback with eight outputs playing speech, on the same blocks
// as the libobs resampler.
void BM_CaptureCallbackEightOutputs(benchmark::State &state)
{
	startDubbing();
	SineBlock block;
	int blocks = 0;
	for (auto _ : state) {
		AudioFanOut::captureCallback(&parts->audio(), nullptr, &block.audio, false);
		block.advance();
		framesCaptured += kFrames;
		++blocks;
		const bool refill = blocks % kBlocksBetweenRefills == 0;
		const bool drain = blocks % kBlocksBetweenDrains == 0;
		if (refill || drain) {
			state.PauseTiming();
			if (refill)
				topUpAll();
			if (drain)
				waitUntilDrained();
			state.ResumeTiming();
		}
	}
	parts->settings().setLanguageTargets({});
}
BENCHMARK(BM_CaptureCallbackEightOutputs)->Unit(benchmark::kNanosecond)->Iterations(20000);

// Keeps the time per block of each benchmark for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
	void ReportRuns(const std::vector<Run> &runs) override
	{
		for (const Run &run : runs) {
			if (run.run_type == Run::RT_Iteration && !run.skipped)
				nsPerBlock[run.run_name.function_name +
					   (run.run_name.args.empty() ? "" : "/" + run.run_name.args)] =
					run.GetAdjustedRealTime();
		}
		ConsoleReporter::ReportRuns(runs);
	}

	std::map<std::string, double> nsPerBlock;
};

double percentile(std::vector<double> values, double fraction)
{
	std::sort(values.begin(), values.end());
	const size_t index = std::min(values.size() - 1, size_t(fraction * (values.size() - 1) + 0.5));
	return values[index];
}

// Calls perBlock(index) once per block period, in real time, for `seconds`;
// returns the number of blocks.
template<typename PerBlock>
int runInRealTime(int seconds, PerBlock perBlock)
{
	const int blocks = int(seconds / kBlockSeconds);
	const Clock::time_point start = Clock::now();
	for (int i = 0; i < blocks; ++i) {
		std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
							      std::chrono::duration<double>(i * kBlockSeconds)));
		perBlock(i);
	}
	return blocks;
}

double nanoseconds(Clock::time_point from, Clock::time_point to)
{
	return std::chrono::duration<double, std::nano>(to - from).count();
}

// Processor seconds used so far by this process's thread of the given name,
// from the scheduler's own count in nanoseconds (the clock ticks of
// /proc/self/task/N/stat are too coarse for a thread using a fraction of a
// per cent over a few seconds).
double threadCpuSeconds(const QByteArray &name)
{
	const QDir tasks(QStringLiteral("/proc/self/task"));
	for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
		QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
		if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
			continue;
		QFile schedstat(tasks.filePath(tid + QStringLiteral("/schedstat")));
		if (!schedstat.open(QIODevice::ReadOnly))
			break;
		// Time on a processor, time waiting for one, time slices run.
		return double(schedstat.readAll().split(' ').value(0).toLongLong()) / 1e9;
	}
	return 0.0;
}

// A thread that only wakes on a 10 ms timer, as often as a client polling for
// its 10 ms frames would: what the platform charges for the wake-ups alone.
class BareTickThread {
public:
	static constexpr const char *kName = "bench-tick";
	static constexpr int kIntervalMs = 10;

	BareTickThread()
	{
		thread.setObjectName(QLatin1String(kName));
		auto *timer = new QTimer;
		timer->setInterval(kIntervalMs);
		timer->setTimerType(Qt::PreciseTimer);
		timer->moveToThread(&thread);
		QObject::connect(&thread, &QThread::started, timer, qOverload<>(&QTimer::start));
		QObject::connect(&thread, &QThread::finished, timer, &QObject::deleteLater);
		thread.start();
	}
	~BareTickThread()
	{
		thread.quit();
		thread.wait();
	}
	BareTickThread(const BareTickThread &) = delete;
	BareTickThread &operator=(const BareTickThread &) = delete;

private:
	QThread thread;
};

// Feeds blocks in real time and measures, for each, the time from entering
// the callback to the arrival of the last sample it produced; and what the
// session client's thread costs meanwhile, beside a thread that only wakes as
// often.
void measureDelay(int seconds)
{
	struct Pending {
		int64_t endByte;
		Clock::time_point entered;
	};
	std::mutex mutex;
	std::deque<Pending> pending;
	std::vector<double> delaysMs;
	// The frames as the server sees them: how many, how many full ones.
	int64_t lastTotal = server->receivedBytes();
	int64_t firstTotal = 0;
	int64_t frames = 0;
	int64_t fullFrames = 0;
	server->setFrameObserver([&](int64_t total, Clock::time_point arrival) {
		std::lock_guard<std::mutex> lock(mutex);
		++frames;
		fullFrames += total - lastTotal == kFullFrameBytes;
		lastTotal = total;
		while (!pending.empty() && pending.front().endByte <= total) {
			delaysMs.push_back(
				std::chrono::duration<double, std::milli>(arrival - pending.front().entered).count());
			pending.pop_front();
		}
	});

	waitUntilDrained();
	{
		// What the benchmarks before left queued is not counted.
		std::lock_guard<std::mutex> lock(mutex);
		firstTotal = lastTotal;
		frames = 0;
		fullFrames = 0;
	}
	SineBlock block;
	std::vector<double> callbackNs;
	const QByteArray clientThread(PluginParts::kClientThreadName);
	const BareTickThread bareTick;
	const double clientBefore = threadCpuSeconds(clientThread);
	const double bareBefore = threadCpuSeconds(BareTickThread::kName);
	runInRealTime(seconds, [&](int) {
		const Clock::time_point entered = Clock::now();
		AudioFanOut::captureCallback(&parts->audio(), nullptr, &block.audio, false);
		block.advance();
		callbackNs.push_back(nanoseconds(entered, Clock::now()));
		framesCaptured += kFrames;
		std::lock_guard<std::mutex> lock(mutex);
		pending.push_back({expectedUplinkBytes(), entered});
	});
	const double clientShare = 100.0 * (threadCpuSeconds(clientThread) - clientBefore) / seconds;
	const double bareShare = 100.0 * (threadCpuSeconds(BareTickThread::kName) - bareBefore) / seconds;
	waitUntilDrained();
	server->setFrameObserver(nullptr);

	std::printf("\nDelay, block entering the callback to its last sample at the server, %d blocks over %d s:\n",
		    int(delaysMs.size()), seconds);
	std::printf("  median %.2f ms, 99th percentile %.2f ms, max %.2f ms (goal: median <= 0.5 ms, 99th "
		    "percentile <= 2 ms)\n",
		    percentile(delaysMs, 0.5), percentile(delaysMs, 0.99), percentile(delaysMs, 1.0));
	std::printf("Uplink: %lld frames, %.3f a block, %lld of them full (%d bytes); %.0f bytes a second\n",
		    static_cast<long long>(frames), double(frames) / double(delaysMs.size()),
		    static_cast<long long>(fullFrames), int(kFullFrameBytes), double(lastTotal - firstTotal) / seconds);
	std::printf("Callback in real time: median %.0f ns, 99th percentile %.0f ns per block\n",
		    percentile(callbackNs, 0.5), percentile(callbackNs, 0.99));
	std::printf("Session client's thread: %.2f %% of a core; a thread waking every %d ms and doing nothing: "
		    "%.2f %%; ratio %.2f (goal <= 0.5)\n",
		    clientShare, BareTickThread::kIntervalMs, bareShare, clientShare / bareShare);
}

// The host's own hand-off of one ready block to eight sources of the dubbed
// type: what eight outputs cost the host however little the plug-in does.
class BareHandOff {
public:
	BareHandOff()
	{
		for (qsizetype i = 0; i < kDubbedLanguages.size(); ++i) {
			const std::string name = "Bench bare " + std::to_string(i);
			sources.push_back(obs_source_create(dubbed_source_info()->id, name.c_str(), nullptr, nullptr));
		}
	}
	~BareHandOff()
	{
		for (obs_source_t *source : sources)
			obs_source_release(source);
	}
	BareHandOff(const BareHandOff &) = delete;
	BareHandOff &operator=(const BareHandOff &) = delete;

	void handOff(const SineBlock &block)
	{
		const obs_source_audio audio = DubbedSource::stereoBlock(
			block.left, block.right, kFrames, CaptureConverter::kInputRate, block.audio.timestamp);
		for (obs_source_t *source : sources)
			obs_source_output_audio(source, &audio);
	}

private:
	std::vector<obs_source_t *> sources;
};

// In real time, as the host runs it, each block goes through the capture
// callback with eight outputs playing, through the libobs resampler, and
// through the host's bare hand-off to eight sources, in an order that turns
// with every block, so that none of them always meets the caches the sleep
// between blocks left cold. The host's audio thread takes the sources' audio
// as it would in a stream; in the hot loops above their timestamps run ahead of
// the host's clock, so the host buffers them until it drops them instead.
void measureRealTimeWithOutputs(int seconds)
{
	LibobsResampler resampler;
	BareHandOff bare;
	startDubbing();
	waitUntilDrained();
	SineBlock block;
	std::vector<double> times[3];
	const std::function<void()> steps[3] = {
		[&] { AudioFanOut::captureCallback(&parts->audio(), nullptr, &block.audio, false); },
		[&] { resampler.resample(block); },
		[&] { bare.handOff(block); },
	};
	const int blocks = runInRealTime(seconds, [&](int i) {
		for (int k = 0; k < 3; ++k) {
			const int step = (i + k) % 3;
			const Clock::time_point start = Clock::now();
			steps[step]();
			times[step].push_back(nanoseconds(start, Clock::now()));
		}
		block.advance();
		framesCaptured += kFrames;
		if (i % kBlocksBetweenRefills == 0)
			topUpAll();
	});
	waitUntilDrained();
	parts->settings().setLanguageTargets({});
	const double callback = percentile(times[0], 0.5);
	const double libobs = percentile(times[1], 0.5);
	const double handOff = percentile(times[2], 0.5);
	std::printf("\nIn real time, %d blocks over %d s, eight outputs playing speech (median, 99th percentile):\n",
		    blocks, seconds);
	std::printf("  capture callback %.0f ns (%.0f ns), libobs resampler on the same block %.0f ns (%.0f ns); "
		    "ratio of medians %.3f (goal < 1)\n",
		    callback, percentile(times[0], 0.99), libobs, percentile(times[1], 0.99), callback / libobs);
	std::printf("  the host's bare hand-off of the block to eight sources %.0f ns (%.0f ns); ratio to the "
		    "resampler %.3f\n",
		    handOff, percentile(times[2], 0.99), handOff / libobs);
}

bool startSession()
{
	QThread *serverThread = new QThread;
	serverThread->setObjectName(QStringLiteral("bench-server"));
	server = new LoopbackServer;
	server->moveToThread(serverThread);
	serverThread->start();
	QUrl url;
	QMetaObject::invokeMethod(server, "start", Qt::BlockingQueuedConnection, Q_RETURN_ARG(QUrl, url));
	if (!url.isValid())
		return false;
	qputenv("PARLANTA_SERVER_URL", url.toEncoded());

	// The callback converts only for an attached capture; a stopped tone adds no blocks of its own.
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_bool(settings, "playing", false);
	captured = obs_source_create(ToneSource::kTypeId, "Bench capture", settings, nullptr);

	parts = new PluginParts;
	parts->initialize();
	parts->settings().setAudioSource(QStringLiteral("Bench capture"));
	parts->account().setApiKey(QStringLiteral("bench-key"));
	parts->session().startSession();
	const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
	while (parts->session().wsState() != WsState::Connected && Clock::now() < deadline)
		QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
	return parts->session().wsState() == WsState::Connected;
}

}

int main(int argc, char **argv)
{
	QApplication app(argc, argv);
	benchmark::Initialize(&argc, argv);
	if (!ObsFixture::start(false)) {
		std::fprintf(stderr, "bench_capture: no host\n");
		return 1;
	}
	obs_register_source(dubbed_source_info());
	ToneSource::registerType();
	if (!startSession()) {
		std::fprintf(stderr, "bench_capture: no host or no loopback session\n");
		return 1;
	}

	SummaryReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	const double callback = reporter.nsPerBlock["BM_CaptureCallback"];
	const double resampler = reporter.nsPerBlock["BM_LibobsResampler"];
	const double blockNs = kBlockSeconds * 1e9;
	std::printf("\nPer 1024-frame block (%.1f ms of audio):\n", blockNs / 1e6);
	std::printf("  capture callback    %8.0f ns  (%.5f of the block period; goal <= 0.001)\n", callback,
		    callback / blockNs);
	std::printf("  libobs resampler    %8.0f ns\n", resampler);
	std::printf("  ratio callback / resampler: %.3f (goal < 1)\n", callback / resampler);

	const double eightCallback = reporter.nsPerBlock["BM_CaptureCallbackEightOutputs"];
	std::printf("\nDubbed outputs playing speech, per 1024-frame block:\n");
	for (const char *outputs : {"1", "8"}) {
		const double mix = reporter.nsPerBlock[std::string("BM_PushOriginalAudio_Mix/") + outputs];
		const double toHost = reporter.nsPerBlock[std::string("BM_PushOriginalAudio_ToHost/") + outputs];
		std::printf(
			"  %s output(s): own work %8.0f ns (%.4f %% of the period), with the host's output %8.0f ns "
			"(%.4f %%)\n",
			outputs, mix, 100.0 * mix / blockNs, toHost, 100.0 * toHost / blockNs);
	}
	std::printf("  goal: eight outputs' own work under 1 %% of the block period\n");
	std::printf("  capture callback with 8 outputs %8.0f ns; ratio to the libobs resampler %.3f (goal < 1)\n",
		    eightCallback, eightCallback / resampler);
	std::printf("  speech chunk of 100 ms at 24 kHz into an output: %.0f ns\n",
		    reporter.nsPerBlock["BM_PushTtsAudio"]);

	const int seconds = qEnvironmentVariableIsSet("PARLANTA_BENCH_DELAY_SECONDS")
				    ? qEnvironmentVariableIntValue("PARLANTA_BENCH_DELAY_SECONDS")
				    : kDefaultLatencySeconds;
	measureDelay(seconds);
	measureRealTimeWithOutputs(seconds);

	parts->session().stopSession();
	parts->shutdown();
	delete parts;
	obs_source_release(captured);
	ObsFixture::stop();
	return 0;
}
