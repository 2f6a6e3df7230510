// SPDX-License-Identifier: GPL-2.0-or-later
// The development service's voices: the real-time factor (seconds of work per
// second of speech) of each Piper voice in the hub cache, and of espeak-ng's
// process per clip beside them, on the same sentences a streamer might say.
// PARLANTA_BENCH_ONNX_THREADS sets the shared onnxruntime pool's size (default:
// the service's, half the cores).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

#include <QCoreApplication>

#include "common/onnx_environment.h"
#include "models/hub_cache.h"
#include "voices/espeak_synthesizer.h"
#include "voices/piper_voice.h"
#include "voices/voice_catalog.h"

namespace {

// Turns byte counts into samples, taking the audio as 16-bit and single-channel: at 22050 samples
// per second, 44100 bytes count as one second of speech.
constexpr int kBytesPerSample = 2;
constexpr int kEspeakTimeoutMs = 30000;
// A file of the voice repository's main snapshot in the hub cache; empty when it is not there.
QString cachedFile(const QString &repo, const QString &file)
{
	const HubCache cache = HubCache::fromEnvironment();
	return cache.snapshotFile(repo, cache.commitFor(repo, QStringLiteral("main")), file);
}

const QString kText =
	QStringLiteral("Welcome back to the stream, everyone. Today we are building a small house by the river. "
		       "Does anyone know where the wooden planks went? Thanks for the follow, and enjoy the show!");

// Both arguments are totals over all iterations, so their ratio needs no division by the count,
// while the clip length does. With 3 iterations, 0.6 s of work and 30 s of speech, rtf is 0.02 and
// speech_s is 10.
void report(benchmark::State &state, double workSeconds, double speechSeconds)
{
	state.counters["rtf"] = workSeconds / speechSeconds;
	state.counters["speech_s"] = speechSeconds / double(state.iterations());
}

// Holds the voice by shared pointer because the benchmark runs after registerVoices() has returned
// and dropped its own reference.
void piperVoice(benchmark::State &state, std::shared_ptr<const PiperVoice> voice)
{
	double work = 0;
	double speech = 0;
	for (auto _ : state) {
		// Timed by hand, since the real-time factor needs the seconds as a number. Phonemizing is
		// inside the measured span, as text to speech is what the espeak-ng benchmark times too.
		const auto start = std::chrono::steady_clock::now();
		std::vector<EspeakPhonemizer::Phonemes> sentences;
		QString error;
		if (!voice->phonemize(kText, &sentences, &error)) {
			// The library allows leaving the loop early only after SkipWithError; returning here
			// also skips report(), so a failed run gets no counters.
			state.SkipWithError(qPrintable(error));
			return;
		}
		qsizetype bytes = 0;
		for (const EspeakPhonemizer::Phonemes &sentence : sentences)
			bytes += voice->speak(voice->ids(sentence), &error).size();
		work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		speech += double(bytes) / kBytesPerSample / voice->sampleRate();
	}
	report(state, work, speech);
}

void espeakProcess(benchmark::State &state)
{
	double work = 0;
	double speech = 0;
	for (auto _ : state) {
		const auto start = std::chrono::steady_clock::now();
		QByteArray pcm;
		int sampleRate = 0;
		QString error;
		if (!EspeakSynthesizer::synthesizeNow(QStringLiteral("en"), kText, kEspeakTimeoutMs, &pcm, &sampleRate,
						      &error)) {
			state.SkipWithError(qPrintable(error));
			return;
		}
		work += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
		// The rate comes from the call itself, so each clip's length is worked out with its own.
		speech += double(pcm.size()) / kBytesPerSample / sampleRate;
	}
	report(state, work, speech);
}

void registerVoices()
{
	for (const NeuralVoice &entry : VoiceCatalog::neuralVoices()) {
		const QString model = cachedFile(entry.repo, entry.modelFile);
		const QString config = cachedFile(entry.repo, entry.configFile);
		QString error;
		// With a file missing, load() is not called and error stays empty, which is how the
		// message below tells an absent voice from one that failed to load.
		std::shared_ptr<const PiperVoice> voice =
			model.isEmpty() || config.isEmpty() ? nullptr : PiperVoice::load(model, config, &error);
		if (!voice) {
			std::fprintf(stderr, "bench_voices: %s left out: %s\n", qPrintable(entry.name),
				     qPrintable(error.isEmpty() ? QStringLiteral("not in the hub cache") : error));
			continue;
		}
		benchmark::RegisterBenchmark(qPrintable(QStringLiteral("piper/") + entry.name), piperVoice, voice)
			->Unit(benchmark::kMillisecond)
			->MinWarmUpTime(0.5);
	}
	benchmark::RegisterBenchmark("espeak-ng/en process", espeakProcess)->Unit(benchmark::kMillisecond);
}

}

int main(int argc, char **argv)
{
	QCoreApplication application(argc, argv);
	const int threads = qEnvironmentVariableIntValue("PARLANTA_BENCH_ONNX_THREADS");
	// An unset or non-numeric variable reads as 0 and leaves the default pool. The size is set
	// before instance() is asked for and before any voice loads.
	if (threads > 0)
		OnnxEnvironment::configure(threads);
	benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
	benchmark::AddCustomContext("onnx_pool_threads", std::to_string(OnnxEnvironment::instance().threads()));
	// Runs before the command line is parsed, so every cached voice is loaded even when a filter
	// selects just one.
	registerVoices();
	benchmark::Initialize(&argc, argv);
	benchmark::RunSpecifiedBenchmarks();
	benchmark::Shutdown();
	return 0;
}
