// SPDX-License-Identifier: GPL-2.0-or-later
// A dubbed output in a real host, heard through an audio capture callback on
// its source: speech resampled with its frequency kept, pre-buffering, the
// ducking ramp and the mute fade, clamped mixes, back-to-back clips, clips
// that run dry, the queue's bound, the next clip after every kind of fault,
// the levels and the host source type; a flush ends the clip being heard.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <QtTest>

#include <obs-module.h>
#include <obs.hpp>
#include <util/platform.h>

#include "audio/dubbed_source.h"
#include "support/audio_listener.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/signal_analysis.h"

using namespace SignalAnalysis;

namespace {

constexpr uint32_t kRate = 48000;
constexpr size_t kBlock = 1024;
// Ramps are timed within a millisecond (the gain's float steps add up).
constexpr double kRampTolerance = kRate / 1000.0;

struct Report {
	bool started;
	int clipId;
	size_t block; // index of the block in which it came
};

// One output with a listener on its host source; plays the part of the
// capture callback, feeding constant original audio block by block.
struct Output {
	explicit Output(const char *language = "es", const char *displayName = "Spanish")
		: dubbed(std::make_unique<DubbedSource>(language, displayName)), listener(dubbed->hostSource())
	{
		dubbed->onClipStarted = [this](const std::string &, int id) { reports.push_back({true, id, blocks}); };
		dubbed->onClipEnded = [this](const std::string &, int id) { reports.push_back({false, id, blocks}); };
	}
	// The output reports a clip cut off by its end, after the reports are gone.
	~Output()
	{
		dubbed->onClipStarted = nullptr;
		dubbed->onClipEnded = nullptr;
	}

	void play(size_t count, float original = 0.0f, size_t frames = kBlock)
	{
		std::vector<float> left(frames, original), right(frames, original);
		for (size_t i = 0; i < count; ++i) {
			dubbed->pushOriginalAudio(left.data(), right.data(), frames, kRate, timestamp);
			timestamp += uint64_t(frames) * 1000000000ull / kRate;
			++blocks;
		}
	}

	void speak(int clipId, const std::vector<short> &pcm, int rate = int(kRate))
	{
		dubbed->pushTtsAudio(clipId, pcm.data(), pcm.size(), rate);
	}

	std::unique_ptr<DubbedSource> dubbed;
	AudioListener listener;
	std::vector<Report> reports;
	size_t blocks = 0;
	uint64_t timestamp = os_gettime_ns();
};

std::vector<short> constantPcm(short value, size_t count)
{
	return std::vector<short>(count, value);
}

// What went wrong with the speech before the clip that must still be heard.
enum class Fault {
	EndMarkBeforeHeard,         // the connection dropped before the clip had pre-buffered
	EndMarkAfterRunningDry,     // the connection dropped while it was heard
	EndMarkLostAfterRunningDry, // its "tts_end" never came; the next clip did
	EndMarkLostWhileQueued,
	ChunkOverTheBound, // one chunk of 12.5 s
	ClipZero,          // a clip without an id
	ClipZeroWithoutEndMark,
	ClipBeingHeardOverrunByTheBound,
};

// Index of the first sample at which the gain reaches target exactly (an
// original of 0.5 keeps the product exact).
size_t firstAt(const std::vector<float> &samples, float original, float target, size_t from = 0)
{
	for (size_t i = from; i < samples.size(); ++i) {
		if (samples[i] == original * target)
			return i;
	}
	return samples.size();
}

size_t firstNonZero(const std::vector<float> &samples)
{
	for (size_t i = 0; i < samples.size(); ++i) {
		if (samples[i] != 0.0f)
			return i;
	}
	return samples.size();
}

}

class TestDubbedSource : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();

	void hostSourceIsFoundOrCreatedAndReleased();
	void clipAtTwentyFourKilohertzKeepsItsFrequency();
	void playbackWaitsForPrebufferOrEndMark_data();
	void playbackWaitsForPrebufferOrEndMark();
	void originalDucksAndReturns_data();
	void originalDucksAndReturns();
	void muteFadesToSilence_data();
	void muteFadesToSilence();
	void loudMixesAreClamped_data();
	void loudMixesAreClamped();
	void backToBackClipsFollowWithoutGap();
	void clipThatRunsDryPausesUntilItsEndMark();
	void queueBoundDropsTheOldest();
	void nextClipIsHeardAfterAFault_data();
	void nextClipIsHeardAfterAFault();
	void levelsAreClamped_data();
	void levelsAreClamped();
	void flushForgetsSpeechAndRestoresTheRestingGain_data();
	void flushForgetsSpeechAndRestoresTheRestingGain();
};

void TestDubbedSource::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
	obs_register_source(dubbed_source_info());
}

void TestDubbedSource::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestDubbedSource::hostSourceIsFoundOrCreatedAndReleased()
{
	const obs_source_info *info = dubbed_source_info();
	QCOMPARE(QByteArray(info->id), QByteArray("parlanta_dubbed_source"));
	QCOMPARE(info->type, OBS_SOURCE_TYPE_INPUT);
	QCOMPARE(info->output_flags,
		 uint32_t(OBS_SOURCE_AUDIO | OBS_SOURCE_DO_NOT_DUPLICATE | OBS_SOURCE_DO_NOT_SELF_MONITOR));
	QCOMPARE(info->icon_type, OBS_ICON_TYPE_AUDIO_OUTPUT);
	QCOMPARE(QByteArray(obs_source_get_display_name("parlanta_dubbed_source")),
		 QByteArray(obs_module_text("DubbedSource.TypeName")));

	LogCapture log;
	auto first = std::make_unique<DubbedSource>("de", "German");
	QVERIFY(first->hostSource());
	QCOMPARE(QByteArray(obs_source_get_name(first->hostSource())), QByteArray("Parlanta Dub — German"));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] DubbedSource: created 'Parlanta Dub — German'")));
	QVERIFY(!log.contains(QStringLiteral("Failed to create source")));

	obs_properties_t *properties = obs_source_properties(first->hostSource());
	obs_property_t *infoText = obs_properties_get(properties, "info");
	QVERIFY(infoText);
	QCOMPARE(obs_property_text_type(infoText), OBS_TEXT_INFO);
	QCOMPARE(QByteArray(obs_property_description(infoText)), QByteArray(obs_module_text("DubbedSource.InfoText")));
	obs_properties_destroy(properties);

	// A second output of the same name takes the same host source.
	OBSWeakSourceAutoRelease weak = obs_source_get_weak_source(first->hostSource());
	auto second = std::make_unique<DubbedSource>("de", "German");
	QCOMPARE(second->hostSource(), first->hostSource());
	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] DubbedSource: reattached to existing 'Parlanta Dub — German'")));
	second.reset();
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] DubbedSource: detached from 'Parlanta Dub — German'")));
	// The last reference goes with the last output.
	first.reset();
	OBSSourceAutoRelease gone = obs_weak_source_get_source(weak);
	QVERIFY(!gone);
}

void TestDubbedSource::clipAtTwentyFourKilohertzKeepsItsFrequency()
{
	Output out;
	const std::vector<short> clip = sinePcm(440.0, 0.5, 24000, 48000);
	// In 100 ms chunks, as the service sends them.
	for (size_t offset = 0; offset < clip.size(); offset += 2400)
		out.dubbed->pushTtsAudio(7, clip.data() + offset, 2400, 24000);
	QCOMPARE(out.dubbed->queuedSamples(), size_t(96000));
	QCOMPARE(out.dubbed->queuedClips(), size_t(1));
	out.dubbed->ttsClipEnded(7);

	out.play(96000 / kBlock + 2);
	QCOMPARE(out.reports.size(), size_t(2));
	QCOMPARE(out.reports[0].started, true);
	QCOMPARE(out.reports[0].block, size_t(0));
	QCOMPARE(out.reports[1].started, false);
	QCOMPARE(out.reports[1].block, size_t(96000 / kBlock));

	const std::vector<float> heard = out.listener.left();
	QCOMPARE(heard.size(), out.blocks * kBlock);
	// 96000 samples of speech over silent original, then silence.
	const std::vector<float> speech = slice(heard, 0, 96000);
	QCOMPARE(rms(slice(heard, 96000, heard.size())), 0.0);
	QCOMPARE(dominantFrequency(speech, kRate, 200.0, 2000.0, 2.0), 440.0);
	const double level = rms(speech);
	QVERIFY2(std::abs(level - 0.5 / std::sqrt(2.0)) < 0.005, qPrintable(QString::number(level)));
	// Both channels carry the same speech.
	QCOMPARE(out.listener.right(), heard);
}

void TestDubbedSource::playbackWaitsForPrebufferOrEndMark_data()
{
	QTest::addColumn<int>("chunks");
	QTest::addColumn<bool>("endMark");
	QTest::addColumn<int>("startBlock");

	// 100 ms chunks (4800 samples at 48 kHz), one before each block: 0.8 s is
	// queued after the eighth chunk.
	QTest::newRow("pre-buffers 0.8 s") << 20 << false << 7;
	QTest::newRow("short clip with its end mark") << 3 << true << 2;
}

void TestDubbedSource::playbackWaitsForPrebufferOrEndMark()
{
	QFETCH(int, chunks);
	QFETCH(bool, endMark);
	QFETCH(int, startBlock);

	Output out;
	const std::vector<short> chunk = sinePcm(300.0, 0.25, 24000, 2400);
	for (int i = 0; i < chunks; ++i) {
		out.speak(3, chunk, 24000);
		if (endMark && i == chunks - 1)
			out.dubbed->ttsClipEnded(3);
		out.play(1);
	}
	QVERIFY(!out.reports.empty());
	QCOMPARE(out.reports[0].started, true);
	QCOMPARE(out.reports[0].block, size_t(startBlock));
	// Heard from the start of that block, and not before: the sine's first
	// input sample, 0, becomes the first two output samples.
	QCOMPARE(firstNonZero(out.listener.left()), size_t(startBlock) * kBlock + 2);
}

void TestDubbedSource::originalDucksAndReturns_data()
{
	QTest::addColumn<float>("duck");
	QTest::newRow("default 0.2") << 0.2f;
	QTest::newRow("0.5") << 0.5f;
}

void TestDubbedSource::originalDucksAndReturns()
{
	QFETCH(float, duck);
	Output out;
	out.dubbed->setDuckingLevel(duck);
	// Speech at level 0 leaves the original alone to measure, ducked as for speech.
	out.dubbed->setSpeechLevel(0.0f);
	out.speak(1, constantPcm(16000, kRate));
	out.dubbed->ttsClipEnded(1);
	const float original = 0.5f;
	out.play(90, original);

	const std::vector<float> heard = out.listener.left();
	const size_t ducked = firstAt(heard, original, duck);
	QVERIFY2(std::abs(double(ducked) - 0.15 * kRate) <= kRampTolerance, qPrintable(QString::number(ducked)));
	// Held while the clip plays, back up over 300 ms from the first block without speech.
	QCOMPARE(heard[kRate - 1] / original, duck);
	const size_t quiet = (kRate + kBlock - 1) / kBlock * kBlock;
	QCOMPARE(heard[quiet - 1] / original, duck);
	const size_t back = firstAt(heard, original, 1.0f, quiet);
	QVERIFY2(std::abs(double(back - quiet) - 0.3 * kRate) <= kRampTolerance, qPrintable(QString::number(back)));
	QCOMPARE(heard.back(), original);
}

void TestDubbedSource::muteFadesToSilence_data()
{
	QTest::addColumn<float>("duck");
	QTest::addColumn<double>("seconds");
	QTest::newRow("default ducking") << 0.2f << 0.1875;
	// With no ducking at all, the fade still ends (in 0.15 s / 0.2).
	QTest::newRow("no ducking") << 1.0f << 0.75;
}

void TestDubbedSource::muteFadesToSilence()
{
	QFETCH(float, duck);
	QFETCH(double, seconds);
	Output out;
	out.dubbed->setDuckingLevel(duck);
	out.dubbed->muteOriginal = true;
	const float original = 0.5f;
	out.play(50, original);
	const std::vector<float> heard = out.listener.left();
	const size_t silent = firstAt(heard, original, 0.0f);
	QVERIFY2(std::abs(double(silent) - seconds * kRate) <= kRampTolerance, qPrintable(QString::number(silent)));
	QCOMPARE(rms(slice(heard, silent, heard.size())), 0.0);

	// Unmuted, it comes back to full level.
	out.dubbed->muteOriginal = false;
	out.listener.clear();
	out.play(80, original);
	QCOMPARE(out.listener.left().back(), original);
}

void TestDubbedSource::loudMixesAreClamped_data()
{
	QTest::addColumn<float>("original");
	QTest::addColumn<short>("speech");
	QTest::addColumn<float>("expected");
	QTest::newRow("positive") << 0.9f << short(32767) << 1.0f;
	QTest::newRow("negative") << -0.9f << short(-32768) << -1.0f;
}

void TestDubbedSource::loudMixesAreClamped()
{
	QFETCH(float, original);
	QFETCH(short, speech);
	QFETCH(float, expected);
	Output out;
	out.dubbed->setDuckingLevel(1.0f);
	out.speak(1, constantPcm(speech, 4 * kBlock));
	out.dubbed->ttsClipEnded(1);
	out.play(4, original);
	const std::vector<float> heard = out.listener.left();
	QCOMPARE(heard.size(), 4 * kBlock);
	for (float sample : heard)
		QCOMPARE(sample, expected);
	QCOMPARE(out.listener.right(), heard);
}

void TestDubbedSource::backToBackClipsFollowWithoutGap()
{
	Output out;
	out.speak(1, constantPcm(8192, 1500));
	out.dubbed->ttsClipEnded(1);
	out.speak(2, constantPcm(-8192, 3000));
	out.dubbed->ttsClipEnded(2);
	out.play(5);

	QCOMPARE(out.reports.size(), size_t(4));
	QCOMPARE(out.reports[0].started, true);
	QCOMPARE(out.reports[0].clipId, 1);
	// The first ends and the second starts in the second block.
	QCOMPARE(out.reports[1].started, false);
	QCOMPARE(out.reports[1].clipId, 1);
	QCOMPARE(out.reports[1].block, size_t(1));
	QCOMPARE(out.reports[2].started, true);
	QCOMPARE(out.reports[2].clipId, 2);
	QCOMPARE(out.reports[2].block, size_t(1));
	QCOMPARE(out.reports[3].clipId, 2);
	QCOMPARE(out.reports[3].block, size_t(4));

	const std::vector<float> heard = out.listener.left();
	for (size_t i = 0; i < 4500; ++i)
		QCOMPARE(heard[i], i < 1500 ? 0.25f : -0.25f);
	QCOMPARE(heard[4500], 0.0f);
}

void TestDubbedSource::clipThatRunsDryPausesUntilItsEndMark()
{
	Output out;
	out.speak(5, constantPcm(8192, 38400));
	out.play(40);
	// 37.5 blocks of speech, then nothing: no end is reported without the end mark.
	QCOMPARE(out.reports.size(), size_t(1));
	std::vector<float> heard = out.listener.left();
	QCOMPARE(firstNonZero(slice(heard, 38400, heard.size())), heard.size() - 38400);

	// More of it, below the pre-buffer: still paused.
	out.speak(5, constantPcm(8192, 2000));
	out.dubbed->ttsClipEnded(99);
	out.play(2);
	QCOMPARE(out.reports.size(), size_t(1));
	QCOMPARE(out.dubbed->queuedSamples(), size_t(2000));

	// The end mark lets the rest play, and the end is reported in that block.
	out.dubbed->ttsClipEnded(5);
	out.play(3);
	QCOMPARE(out.reports.size(), size_t(2));
	QCOMPARE(out.reports[1].started, false);
	QCOMPARE(out.reports[1].block, size_t(43));
	heard = out.listener.left();
	QCOMPARE(heard[42 * kBlock], 0.25f);
	QCOMPARE(heard[42 * kBlock + 1999], 0.25f);
	QCOMPARE(heard[42 * kBlock + 2000], 0.0f);
}

void TestDubbedSource::queueBoundDropsTheOldest()
{
	Output out;
	out.speak(1, constantPcm(3277, 200000));
	out.speak(2, constantPcm(6554, 400000));
	QCOMPARE(out.dubbed->queuedSamples(), DubbedSource::kMaxQueuedSamples);
	QCOMPARE(out.dubbed->queuedClips(), size_t(2));
	out.speak(3, constantPcm(9830, 300000));
	// Clip 1 is gone entirely, clip 2 lost its first 220000 samples.
	QCOMPARE(out.dubbed->queuedSamples(), DubbedSource::kMaxQueuedSamples);
	QCOMPARE(out.dubbed->queuedClips(), size_t(2));
	out.dubbed->ttsClipEnded(2);
	out.dubbed->ttsClipEnded(3);

	out.play(1);
	QCOMPARE(out.reports.size(), size_t(1));
	QCOMPARE(out.reports[0].clipId, 2);
	QCOMPARE(out.listener.left().front(), 6554.0f / 32768.0f);
	out.play(DubbedSource::kMaxQueuedSamples / kBlock);
	QCOMPARE(out.reports.size(), size_t(4));
	const std::vector<float> heard = out.listener.left();
	QCOMPARE(heard[179999], 6554.0f / 32768.0f);
	QCOMPARE(heard[180000], 9830.0f / 32768.0f);
	QCOMPARE(heard[479999], 9830.0f / 32768.0f);
	QCOMPARE(heard[480000], 0.0f);
}

void TestDubbedSource::nextClipIsHeardAfterAFault_data()
{
	constexpr size_t kNextLength = 24000; // the next clip: 0.5 s
	QTest::addColumn<int>("fault");
	QTest::addColumn<size_t>("heardFrom"); // the sample at which the next clip begins

	// The faulty clip's audio plays to its end, and the next follows at once.
	QTest::newRow("dropped before pre-buffered") << int(Fault::EndMarkBeforeHeard) << size_t(10 * kBlock + 24000);
	QTest::newRow("dropped while heard") << int(Fault::EndMarkAfterRunningDry) << size_t(70 * kBlock);
	QTest::newRow("end mark lost, ran dry") << int(Fault::EndMarkLostAfterRunningDry) << size_t(70 * kBlock);
	QTest::newRow("end mark lost, next queued behind") << int(Fault::EndMarkLostWhileQueued) << size_t(12000);
	// The bound keeps the newest samples, and the markers count only those.
	QTest::newRow("chunk over the bound")
		<< int(Fault::ChunkOverTheBound) << DubbedSource::kMaxQueuedSamples - kNextLength;
	QTest::newRow("clip 0 plays as its own clip") << int(Fault::ClipZero) << size_t(12000);
	QTest::newRow("clip 0 without its end mark") << int(Fault::ClipZeroWithoutEndMark) << size_t(12000);
	QTest::newRow("clip being heard overrun")
		<< int(Fault::ClipBeingHeardOverrunByTheBound)
		<< size_t(10 * kBlock) + DubbedSource::kMaxQueuedSamples - kNextLength;
}

// Speech levels tell the clips apart on the silent original: the faulty
// clips at 0.25 (and 0.375), the next one at 0.5.
void TestDubbedSource::nextClipIsHeardAfterAFault()
{
	QFETCH(int, fault);
	QFETCH(size_t, heardFrom);
	constexpr int kNext = 9;
	constexpr size_t kNextLength = 24000;
	constexpr float kNextLevel = 0.5f;
	Output out;
	switch (Fault(fault)) {
	case Fault::EndMarkBeforeHeard:
		out.speak(5, constantPcm(8192, 24000));
		out.play(10);
		out.dubbed->ttsClipEnded(5);
		break;
	case Fault::EndMarkAfterRunningDry:
	case Fault::EndMarkLostAfterRunningDry:
		out.speak(5, constantPcm(8192, kRate));
		out.play(70);
		if (Fault(fault) == Fault::EndMarkAfterRunningDry)
			out.dubbed->ttsClipEnded(5);
		break;
	case Fault::EndMarkLostWhileQueued:
		out.speak(5, constantPcm(8192, 12000));
		break;
	case Fault::ChunkOverTheBound:
		out.speak(5, constantPcm(8192, 600000));
		out.dubbed->ttsClipEnded(5);
		break;
	case Fault::ClipZero:
	case Fault::ClipZeroWithoutEndMark:
		out.speak(0, constantPcm(8192, 12000));
		if (Fault(fault) == Fault::ClipZero)
			out.dubbed->ttsClipEnded(0);
		break;
	case Fault::ClipBeingHeardOverrunByTheBound:
		out.speak(5, constantPcm(8192, kRate));
		out.dubbed->ttsClipEnded(5);
		out.play(10);
		out.speak(6, constantPcm(12288, DubbedSource::kMaxQueuedSamples));
		out.dubbed->ttsClipEnded(6);
		break;
	}
	out.speak(kNext, constantPcm(16384, kNextLength));
	out.dubbed->ttsClipEnded(kNext);
	out.play((heardFrom + kNextLength) / kBlock + 2 - out.blocks);

	const std::vector<float> heard = out.listener.left();
	const auto first = std::find(heard.begin(), heard.end(), kNextLevel);
	QCOMPARE(size_t(first - heard.begin()), heardFrom);
	// Heard whole, at its level, and nothing after it.
	const std::vector<float> next = slice(heard, heardFrom, kNextLength);
	QCOMPARE(size_t(std::count(next.begin(), next.end(), kNextLevel)), kNextLength);
	QCOMPARE(rms(slice(heard, heardFrom + kNextLength, heard.size())), 0.0);

	// Every clip that started also ended: no caption is held by a clip that never ends.
	size_t started = 0, ended = 0;
	for (const Report &report : out.reports)
		(report.started ? started : ended) += 1;
	QCOMPARE(ended, started);
	QVERIFY(!out.reports.empty());
	QCOMPARE(out.reports.back().started, false);
	QCOMPARE(out.reports.back().clipId, kNext);
}

void TestDubbedSource::levelsAreClamped_data()
{
	QTest::addColumn<float>("level");
	QTest::addColumn<float>("stored");
	QTest::newRow("above one") << 1.5f << 1.0f;
	QTest::newRow("below zero") << -0.2f << 0.0f;
	QTest::newRow("NaN") << std::nanf("") << 1.0f;
	QTest::newRow("inside") << 0.35f << 0.35f;
}

void TestDubbedSource::levelsAreClamped()
{
	QFETCH(float, level);
	QFETCH(float, stored);
	DubbedSource dubbed("fr", "French");
	dubbed.setDuckingLevel(level);
	dubbed.setSpeechLevel(level);
	QCOMPARE(dubbed.duckingLevel(), stored);
	QCOMPARE(dubbed.speechLevel(), stored);
}

void TestDubbedSource::flushForgetsSpeechAndRestoresTheRestingGain_data()
{
	QTest::addColumn<bool>("muted");
	QTest::addColumn<float>("restingGain");
	QTest::newRow("full gain") << false << 1.0f;
	// A muted original is never heard, not even for a moment after a session starts.
	QTest::newRow("muted") << true << 0.0f;
}

void TestDubbedSource::flushForgetsSpeechAndRestoresTheRestingGain()
{
	QFETCH(bool, muted);
	QFETCH(float, restingGain);
	Output out;
	out.dubbed->muteOriginal = muted;
	out.speak(4, constantPcm(8192, kRate));
	out.dubbed->ttsClipEnded(4);
	out.speak(5, constantPcm(8192, kRate));
	const float original = 0.5f;
	out.play(10, original);
	out.dubbed->flush();
	QCOMPARE(out.dubbed->queuedSamples(), size_t(0));
	QCOMPARE(out.dubbed->queuedClips(), size_t(0));
	// The clip cut off while heard is reported ended, so that its caption is
	// not held on; the one never heard is not reported at all.
	QCOMPARE(out.reports.size(), size_t(2));
	QCOMPARE(out.reports[1].started, false);
	QCOMPARE(out.reports[1].clipId, 4);
	QCOMPARE(out.reports[1].block, size_t(10));
	out.listener.clear();
	out.play(2, original);
	const std::vector<float> heard = out.listener.left();
	QCOMPARE(heard.front(), original * restingGain);
	QCOMPARE(heard.back(), original * restingGain);
}

QTEST_MAIN(TestDubbedSource)
#include "tst_dubbed_source.moc"
