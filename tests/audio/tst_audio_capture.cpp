// SPDX-License-Identifier: GPL-2.0-or-later
// The capture in a real host: a libobs source's audio reaches the service as
// 16 kHz PCM of the same tone and level; the callback's handling of every
// kind of block; other sample rates; and the module's filter type.
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <QtTest>

#include <obs-module.h>
#include <obs.hpp>

#include "audio/audio_capture_filter.h"
#include "audio/audio_fan_out.h"
#include "audio/capture_converter.h"
#include "support/controller_harness.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/signal_analysis.h"
#include "support/tone_source.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr int kUplinkRate = 16000;
constexpr int kQuietWaitMs = 150;
// Calls of a stand-in audio thread at most, should nothing stop it sooner.
constexpr int kMaxStandInCalls = 100000;

std::vector<int16_t> samplesOf(const QByteArray &pcm)
{
	const auto *first = reinterpret_cast<const int16_t *>(pcm.constData());
	const std::vector<int16_t> samples(first, first + pcm.size() / 2);
	return samples;
}

// The uplink's samples as the analysis takes them: the same values, as floats.
std::vector<float> asFloats(const std::vector<int16_t> &samples)
{
	return {samples.begin(), samples.end()};
}

// The strongest frequency on a 20 Hz grid from 100 Hz to just below Nyquist.
double dominantFrequency(const std::vector<int16_t> &samples)
{
	return SignalAnalysis::dominantFrequency(asFloats(samples), kUplinkRate, 100.0, kUplinkRate / 2 - 20.0, 20.0);
}

double rms(const std::vector<int16_t> &samples)
{
	return SignalAnalysis::rms(asFloats(samples));
}

// A block as the host hands it to the capture callback.
struct Block {
	Block(uint32_t frames, float leftValue, float rightValue, bool twoPlanes = true)
		: left(frames, leftValue), right(frames, rightValue)
	{
		audio.frames = frames;
		audio.data[0] = reinterpret_cast<uint8_t *>(left.data());
		audio.data[1] = twoPlanes ? reinterpret_cast<uint8_t *>(right.data()) : nullptr;
		audio.timestamp = 1;
	}

	std::vector<float> left, right;
	audio_data audio = {};
};

}

class TestAudioCapture : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void toneReachesTheServiceAsSixteenKilohertzPcm();
	void callbackHandlesEveryKindOfBlock_data();
	void callbackHandlesEveryKindOfBlock();
	void blockSequencesCarryAcrossCalls();
	void otherSampleRateWarnsOnceAndQueuesNothing();
	void filterTypeIsAnAudioPassThrough();
	void initialisedAgainTheControllerCapturesEachBlockOnce();
	void captureAttachedAtStartDoesNotOutliveAnImmediateShutdown();
	void captureOfADestroyedSourceIsFreedAfterTheCallbackInFlight();

private:
	// Runs the callback as the host's audio thread would, and returns the
	// samples that reached the server because of it.
	std::vector<int16_t> capture(ControllerHarness &h, const audio_data *audio, bool muted, int expectedSamples);
	// The capture state belongs to an attached source; a stopped tone adds no blocks of its own.
	void attachSilentSource(ControllerHarness &h);
};

void TestAudioCapture::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
	ToneSource::registerType();
	obs_register_source(audio_capture_filter_info());
}

void TestAudioCapture::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestAudioCapture::attachSilentSource(ControllerHarness &h)
{
	h.addTone("Silent", 1000.0, false);
	h.parts.settings().setAudioSource(QStringLiteral("Silent"));
}

std::vector<int16_t> TestAudioCapture::capture(ControllerHarness &h, const audio_data *audio, bool muted,
					       int expectedSamples)
{
	const qsizetype before = h.server.pcmBytes();
	AudioFanOut::captureCallback(&h.parts.audio(), nullptr, audio, muted);
	const bool arrived = QTest::qWaitFor([&] { return h.server.pcmBytes() >= before + expectedSamples * 2; }, 5000);
	if (!arrived)
		qWarning("expected %d samples, %lld bytes arrived", expectedSamples, h.server.pcmBytes() - before);
	// The client sends as soon as audio is written: whatever else the block produced would follow at once.
	QSignalSpy more(&h.server, &TestWsServer::binaryReceived);
	more.wait(expectedSamples == 0 ? kQuietWaitMs : 40);
	return samplesOf(h.server.pcm().mid(before));
}

void TestAudioCapture::toneReachesTheServiceAsSixteenKilohertzPcm()
{
	ControllerHarness h;
	LogCapture log;
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
	h.addTone("Tone 1 kHz", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Tone 1 kHz"));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: attached audio capture to source 'Tone 1 kHz'")));

	QVERIFY(h.startAuthenticated());
	const QJsonObject auth = QJsonDocument::fromJson(h.server.texts().first().toUtf8()).object();
	QCOMPARE(auth.value("type").toString(), QStringLiteral("auth"));
	QCOMPARE(auth.value("apiKey").toString(), ControllerHarness::kApiKey);
	QTRY_VERIFY(states.size() >= 3);
	QCOMPARE(states.at(0).at(0).value<WsState>(), WsState::Connecting);
	QCOMPARE(states.at(1).at(0).value<WsState>(), WsState::Authenticating);
	QCOMPARE(states.at(2).at(0).value<WsState>(), WsState::Connected);

	// A second and a half of audio; the last second is analysed.
	QTRY_VERIFY_WITH_TIMEOUT(h.server.pcmBytes() >= 3 * kUplinkRate, 10000);
	for (const QByteArray &frame : h.server.frames())
		QVERIFY(frame.size() > 0 && frame.size() <= 320 && frame.size() % 2 == 0);
	const std::vector<int16_t> all = samplesOf(h.server.pcm());
	const std::vector<int16_t> lastSecond(all.end() - kUplinkRate, all.end());

	QCOMPARE(dominantFrequency(lastSecond), 1000.0);
	// A 0.5 sine, through the three-sample box filter (gain 0.9943 at 1 kHz).
	const double boxGain = (1.0 + 2.0 * std::cos(2.0 * kPi * 1000.0 / 48000.0)) / 3.0;
	const double expectedRms = 0.5 * boxGain / std::sqrt(2.0) * 32767.0;
	const double measured = rms(lastSecond);
	QVERIFY2(std::abs(measured - expectedRms) < 0.02 * expectedRms,
		 qPrintable(QStringLiteral("RMS %1, expected %2").arg(measured).arg(expectedRms)));
	h.parts.session().stopSession();
}

void TestAudioCapture::callbackHandlesEveryKindOfBlock_data()
{
	QTest::addColumn<int>("frames");
	QTest::addColumn<float>("left");
	QTest::addColumn<float>("right");
	QTest::addColumn<bool>("twoPlanes");
	QTest::addColumn<bool>("muted");
	QTest::addColumn<bool>("firstPlane");
	QTest::addColumn<int>("samples");
	QTest::addColumn<int>("value");

	QTest::newRow("stereo") << 1026 << 0.6f << 0.2f << true << false << true << 342 << 13106;
	QTest::newRow("one plane") << 1026 << 0.3f << 0.9f << false << false << true << 342 << 9830;
	QTest::newRow("above full scale") << 3 << 2.0f << 1.5f << true << false << true << 1 << 32767;
	QTest::newRow("below negative full scale") << 3 << -2.0f << -1.0f << true << false << true << 1 << -32767;
	QTest::newRow("muted") << 3 << 0.5f << 0.5f << true << true << true << 0 << 0;
	QTest::newRow("no frames") << 0 << 0.5f << 0.5f << true << false << true << 0 << 0;
	QTest::newRow("no first plane") << 3 << 0.5f << 0.5f << true << false << false << 0 << 0;
}

void TestAudioCapture::callbackHandlesEveryKindOfBlock()
{
	QFETCH(int, frames);
	QFETCH(float, left);
	QFETCH(float, right);
	QFETCH(bool, twoPlanes);
	QFETCH(bool, muted);
	QFETCH(bool, firstPlane);
	QFETCH(int, samples);
	QFETCH(int, value);

	ControllerHarness h;
	attachSilentSource(h);
	QVERIFY(h.startAuthenticated());
	Block block(frames, left, right, twoPlanes);
	if (!firstPlane)
		block.audio.data[0] = nullptr;
	const std::vector<int16_t> sent = capture(h, &block.audio, muted, samples);
	QCOMPARE(sent, std::vector<int16_t>(samples, int16_t(value)));

	// A block the callback skips leaves no carry behind: three more frames give one sample.
	Block probe(3, 0.1f, 0.1f);
	QCOMPARE(capture(h, &probe.audio, false, 1), std::vector<int16_t>{3276});
	QCOMPARE(capture(h, nullptr, false, 0), std::vector<int16_t>());
	h.parts.session().stopSession();
}

void TestAudioCapture::blockSequencesCarryAcrossCalls()
{
	ControllerHarness h;
	attachSilentSource(h);
	QVERIFY(h.startAuthenticated());
	Block block(1024, 0.25f, 0.25f);
	for (int expected : {341, 341, 342})
		QCOMPARE(capture(h, &block.audio, false, expected).size(), size_t(expected));

	// Only the first 8192 frames of a long block are sent; two are carried.
	Block longBlock(10000, 0.25f, 0.25f);
	QCOMPARE(capture(h, &longBlock.audio, false, 2730).size(), size_t(2730));
	Block one(1, 0.25f, 0.25f);
	QCOMPARE(capture(h, &one.audio, false, 1), std::vector<int16_t>{8191});
	h.parts.session().stopSession();
}

void TestAudioCapture::otherSampleRateWarnsOnceAndQueuesNothing()
{
	obs_audio_info rate44 = {44100, SPEAKERS_STEREO};
	QVERIFY(obs_reset_audio(&rate44));
	{
		ControllerHarness h;
		LogCapture log;
		QVERIFY(h.startAuthenticated());
		h.addTone("Quiet", 1000.0, false);
		h.parts.settings().setAudioSource(QStringLiteral("Quiet"));
		const QString warning = QStringLiteral(
			"[parlanta-obs] Parlanta: audio sample rate is 44100 Hz (expected 48000). Downsampling will "
			"produce incorrect output. Change OBS audio settings to 48 kHz.");
		QCOMPARE(log.count(warning), 1);

		Block block(1024, 0.5f, 0.5f);
		QCOMPARE(capture(h, &block.audio, false, 0), std::vector<int16_t>());
		h.parts.settings().setAudioSource(QString());
		h.parts.settings().setAudioSource(QStringLiteral("Quiet"));
		QCOMPARE(capture(h, &block.audio, false, 0), std::vector<int16_t>());
		QCOMPARE(log.count(QStringLiteral("audio sample rate is")), 1);
		QVERIFY(log.count(QStringLiteral("attached audio capture to source 'Quiet'")) == 2);
		h.parts.session().stopSession();
	}
	obs_audio_info rate48 = {48000, SPEAKERS_STEREO};
	QVERIFY(obs_reset_audio(&rate48));
}

void TestAudioCapture::filterTypeIsAnAudioPassThrough()
{
	const obs_source_info *info = audio_capture_filter_info();
	QCOMPARE(QByteArray(info->id), QByteArray("parlanta_audio_capture"));
	QCOMPARE(info->type, OBS_SOURCE_TYPE_FILTER);
	QCOMPARE(info->output_flags, uint32_t(OBS_SOURCE_AUDIO));
	QCOMPARE(QByteArray(obs_source_get_display_name("parlanta_audio_capture")),
		 QByteArray(obs_module_text("AudioCaptureFilter.Name")));

	LogCapture log;
	OBSSourceAutoRelease filter = obs_source_create_private("parlanta_audio_capture", "capture filter", nullptr);
	QVERIFY(filter);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta audio capture filter created (rate=48000)")));
	obs_properties_t *properties = obs_source_properties(filter);
	QVERIFY(properties);
	QVERIFY(!obs_properties_first(properties));
	obs_properties_destroy(properties);

	obs_audio_data block = {};
	QCOMPARE(info->filter_audio(nullptr, &block), &block);
	info->destroy(nullptr);

	// On a playing source, the tone still reaches the capture through the filter.
	ControllerHarness h;
	obs_source_t *tone = h.addTone("Filtered tone", 1000.0);
	obs_source_filter_add(tone, filter);
	h.parts.settings().setAudioSource(QStringLiteral("Filtered tone"));
	QVERIFY(h.startAuthenticated());
	QTRY_VERIFY_WITH_TIMEOUT(h.server.pcmBytes() >= kUplinkRate, 10000);
	obs_source_filter_remove(tone, filter);
	h.parts.session().stopSession();
}

void TestAudioCapture::initialisedAgainTheControllerCapturesEachBlockOnce()
{
	ControllerHarness h;
	h.addTone("Tone 1 kHz", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Tone 1 kHz"));
	h.parts.shutdown();
	h.parts.initialize();
	QTRY_VERIFY(h.parts.isInitialized());
	QVERIFY(h.startAuthenticated());

	// One registration gives the real rate and the tone; two would double the
	// rate and interleave the blocks.
	QTRY_VERIFY_WITH_TIMEOUT(h.server.pcmBytes() >= kUplinkRate, 10000);
	const qsizetype start = h.server.pcmBytes();
	QElapsedTimer elapsed;
	elapsed.start();
	QTest::qWait(2000);
	const double bytesPerSecond = (h.server.pcmBytes() - start) * 1000.0 / elapsed.elapsed();
	QVERIFY2(bytesPerSecond > 0.8 * 2 * kUplinkRate && bytesPerSecond < 1.25 * 2 * kUplinkRate,
		 qPrintable(QString::number(bytesPerSecond)));
	const std::vector<int16_t> all = samplesOf(h.server.pcm());
	const std::vector<int16_t> lastSecond(all.end() - kUplinkRate, all.end());
	QCOMPARE(dominantFrequency(lastSecond), 1000.0);
	h.parts.session().stopSession();
}

void TestAudioCapture::captureAttachedAtStartDoesNotOutliveAnImmediateShutdown()
{
	ControllerHarness h;
	h.addTone("Tone 1 kHz", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Tone 1 kHz"));
	h.parts.shutdown();

	LogCapture log;
	// The attachment initialize() posts runs after this shutdown.
	h.parts.initialize();
	h.parts.shutdown();
	QTest::qWait(100);
	QVERIFY(!log.contains(QStringLiteral("attached audio capture")));
}

// The source is gone, so the capture's removal cannot wait for a callback
// still running on the audio thread: the release itself must.
void TestAudioCapture::captureOfADestroyedSourceIsFreedAfterTheCallbackInFlight()
{
	ControllerHarness h;
	obs_source_t *doomed = h.addTone("Doomed", 1000.0, false);
	h.parts.settings().setAudioSource(QStringLiteral("Doomed"));
	OBSWeakSourceAutoRelease watch = obs_source_get_weak_source(doomed);
	h.removeSource(doomed);
	QTRY_VERIFY(!OBSSourceAutoRelease(obs_weak_source_get_source(watch)));
	QVERIFY(h.parts.audio().capturing());

	std::atomic<bool> running{true};
	std::atomic<int> calls{0};
	Block block(1024, 0.25f, 0.25f);
	std::thread audioThread([&] {
		for (int i = 0; i < kMaxStandInCalls && running.load(); ++i) {
			AudioFanOut::captureCallback(&h.parts.audio(), nullptr, &block.audio, false);
			calls.fetch_add(1);
		}
	});
	QTRY_VERIFY(calls.load() > 0);
	h.parts.sources()->detachAudioCapture();
	running = false;
	audioThread.join();
	QVERIFY(!h.parts.audio().capturing());
}

QTEST_MAIN(TestAudioCapture)
#include "tst_audio_capture.moc"
