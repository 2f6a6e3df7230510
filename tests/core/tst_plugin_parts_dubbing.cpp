// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed outputs that PluginParts builds and wires, in a real host: they follow the dubbing
// switches and the spoken language, take the current levels, get every
// captured block at every host rate, receive the service's speech through the
// session, and keep the captions of a clip on screen while it is heard. A
// shutdown under live audio leaves nothing running.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>

#include "audio/dubbed_source.h"
#include "caption_host.h"
#include "captions/caption_manager.h"
#include "common/language_info.h"
#include "support/audio_listener.h"
#include "support/controller_harness.h"
#include "support/host_scene.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/signal_analysis.h"
#include "support/tone_source.h"
#include "session/ws_client.h"

using namespace SignalAnalysis;

namespace {

using CaptionHost::shownOn;

constexpr int kTtsRate = 24000;
constexpr int kChunkSamples = kTtsRate / 10; // 100 ms, as the service sends speech
const QString kSpanishCaptions = QStringLiteral("Parlanta Captions — Spanish");
// What waits on the host's audio thread (playback of speech, the clip reports
// it sends) is given more than Qt's 5 s: a fully loaded machine runs it late.
constexpr int kAudioWaitMs = 10000;

LanguageTarget target(bool dubbing, bool captions)
{
	LanguageTarget result;
	result.dubbing = dubbing;
	result.captions = captions;
	return result;
}

using Targets = QMap<QString, LanguageTarget>;

QByteArray bytesOf(const std::vector<short> &pcm)
{
	return QByteArray(reinterpret_cast<const char *>(pcm.data()), qsizetype(pcm.size() * sizeof(short)));
}

// Says which level missed, and by how much.
void verifyAmplitude(const char *what, double measured, double expected, double tolerance)
{
	QVERIFY2(std::abs(measured - expected) < tolerance, qPrintable(QStringLiteral("%1: %2, expected %3 ± %4")
									       .arg(QLatin1String(what))
									       .arg(measured)
									       .arg(expected)
									       .arg(tolerance)));
}

// A downlink frame carrying one language's segment.
QByteArray taggedFrame(const QByteArray &language, const QByteArray &pcm)
{
	return char(language.size()) + language + pcm;
}

}

class TestPluginPartsDubbing : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void outputsFollowTheDubbingSwitches_data();
	void outputsFollowTheDubbingSwitches();
	void dubbingOffAndOnRecreatesOneOutputWithCurrentLevels();
	void levelSettersReachEveryOutput();
	void outputsJoinEachSceneOnceAndAreMadeAgainWhenRemoved();
	void speechChunksReachTheirLanguageOnly();
	void capturedBlocksReachTheOutputsAtEveryRate_data();
	void capturedBlocksReachTheOutputsAtEveryRate();
	void sessionStartDropAndDisconnectFlushTheOutputs();
	void captionIsHeldWhileItsClipIsHeard();
	void heldCaptionGoesWhenItsClipIsCutOff_data();
	void heldCaptionGoesWhenItsClipIsCutOff();
	void shutdownUnderLiveAudioLeavesNothingRunning();

private:
	QTemporaryDir pageFolder;
	std::unique_ptr<QTemporaryDir> home;
};

void TestPluginPartsDubbing::initTestCase()
{
	QVERIFY(CaptionHost::usePageFolder(pageFolder));
	QVERIFY(ObsFixture::start());
	ToneSource::registerType();
	obs_register_source(dubbed_source_info());
	// The captions are read back from the browser sources' style sheets.
	CaptionHost::registerBrowserStandIn();
}

void TestPluginPartsDubbing::cleanupTestCase()
{
	ObsFixture::stop();
}

// Every case starts from an empty settings file.
void TestPluginPartsDubbing::init()
{
	home = std::make_unique<QTemporaryDir>();
	QVERIFY(home->isValid());
	qputenv("HOME", home->path().toUtf8());
}

void TestPluginPartsDubbing::outputsFollowTheDubbingSwitches_data()
{
	QTest::addColumn<Targets>("before");
	QTest::addColumn<Targets>("targets");
	QTest::addColumn<QString>("spoken");
	QTest::addColumn<QStringList>("outputs");

	QTest::newRow("dubbing switches only")
		<< Targets{}
		<< Targets{{"es", target(true, false)}, {"fr", target(false, true)}, {"de", target(true, true)}}
		<< QStringLiteral("en") << QStringList{"de", "es"};
	QTest::newRow("spoken language never dubbed")
		<< Targets{{"en", target(true, true)}}
		<< Targets{{"es", target(true, false)}, {"en", target(true, true)}} << QStringLiteral("en")
		<< QStringList{"es"};
	QTest::newRow("a dubbed target chosen as spoken language")
		<< Targets{{"es", target(true, false)}, {"it", target(true, false)}}
		<< Targets{{"es", target(true, false)}, {"it", target(true, false)}} << QStringLiteral("it")
		<< QStringList{"es"};
	QTest::newRow("all switched off")
		<< Targets{{"es", target(true, false)}, {"pt", target(true, true)}}
		<< Targets{{"pt", target(false, true)}} << QStringLiteral("en") << QStringList{};
}

void TestPluginPartsDubbing::outputsFollowTheDubbingSwitches()
{
	QFETCH(Targets, before);
	QFETCH(Targets, targets);
	QFETCH(QString, spoken);
	QFETCH(QStringList, outputs);

	ControllerHarness h;
	h.parts.settings().setLanguageTargets(before);
	h.parts.settings().setLanguageTargets(targets);
	h.parts.settings().setSourceLanguage(spoken);
	QCOMPARE(h.parts.audio().languages(), outputs);
	for (const QString &code : outputs) {
		const QByteArray name = ("Parlanta Dub — " + languageDisplayName(code)).toUtf8();
		OBSSourceAutoRelease source = obs_get_source_by_name(name.constData());
		QVERIFY2(source, name.constData());
		QCOMPARE(QByteArray(obs_source_get_id(source)), QByteArray("parlanta_dubbed_source"));
	}
}

void TestPluginPartsDubbing::dubbingOffAndOnRecreatesOneOutputWithCurrentLevels()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"de", target(true, false)}});
	DubbedSource *german = h.parts.audio().output(QStringLiteral("de"));
	h.parts.settings().setDuckingLevel(0.4f);
	h.parts.settings().setSpeechLevel(0.7f);
	h.parts.settings().setMuteOriginal(true);

	LogCapture log;
	h.parts.settings().setLanguageTargets({{"es", target(false, true)}, {"de", target(true, false)}});
	QCOMPARE(h.parts.audio().languages(), QStringList{"de"});
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] Parlanta: removing dubbed source for 'es'")), 1);
	QCOMPARE(log.count(QStringLiteral("removing dubbed source")), 1);

	h.parts.settings().setLanguageTargets({{"es", target(true, true)}, {"de", target(true, false)}});
	QCOMPARE(h.parts.audio().languages(), (QStringList{"de", "es"}));
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] Parlanta: creating dubbed source for 'es' (Spanish)")), 1);
	QCOMPARE(log.count(QStringLiteral("creating dubbed source")), 1);
	// The other output was left as it was.
	QCOMPARE(h.parts.audio().output(QStringLiteral("de")), german);
	DubbedSource *spanish = h.parts.audio().output(QStringLiteral("es"));
	QCOMPARE(spanish->duckingLevel(), 0.4f);
	QCOMPARE(spanish->speechLevel(), 0.7f);
	QVERIFY(spanish->muteOriginal);
}

void TestPluginPartsDubbing::levelSettersReachEveryOutput()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"fr", target(true, false)}});
	h.parts.settings().setDuckingLevel(1.5f);
	h.parts.settings().setSpeechLevel(-0.25f);
	h.parts.settings().setMuteOriginal(true);
	// The settings bring the values into range before any output has them.
	QCOMPARE(h.parts.settings().duckingLevel(), 1.0f);
	QCOMPARE(h.parts.settings().speechLevel(), 0.0f);
	for (const QString &code : {QStringLiteral("es"), QStringLiteral("fr")}) {
		DubbedSource *output = h.parts.audio().output(code);
		QCOMPARE(output->duckingLevel(), 1.0f);
		QCOMPARE(output->speechLevel(), 0.0f);
		QVERIFY(output->muteOriginal);
	}
}

void TestPluginPartsDubbing::outputsJoinEachSceneOnceAndAreMadeAgainWhenRemoved()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}});
	HostScene first{"First scene"};
	HostScene second{"Second scene"};
	const QByteArray name = QByteArrayLiteral("Parlanta Dub — Spanish");
	obs_source_t *source = h.parts.audio().output(QStringLiteral("es"))->hostSource();
	LogCapture log;

	h.parts.audio().placeInScene(first);
	h.parts.audio().placeInScene(second);
	h.parts.audio().placeInScene(second);

	for (obs_scene_t *scene : {first.get(), second.get()}) {
		obs_sceneitem_t *item = obs_scene_find_source(scene, name.constData());
		QVERIFY(item);
		QCOMPARE(obs_sceneitem_get_source(item), source);
	}
	QCOMPARE(log.count(QStringLiteral(
			 "[parlanta-obs] Parlanta: added 'Parlanta Dub — Spanish' to scene 'Second scene'")),
		 1);

	// Taken out by the user, it stays out.
	obs_sceneitem_remove(obs_scene_find_source(second, name.constData()));
	h.parts.audio().placeInScene(second);
	QVERIFY(!obs_scene_find_source(second, name.constData()));

	// Removed by the host, as a switch of scene collection does, it is made again.
	obs_sceneitem_remove(obs_scene_find_source(first, name.constData()));
	obs_source_remove(source);
	HostScene third{"Scene of another collection"};
	h.parts.audio().placeInScene(third);
	DubbedSource *remade = h.parts.audio().output(QStringLiteral("es"));
	QVERIFY(remade && remade->hostSource());
	QVERIFY(!obs_source_removed(remade->hostSource()));
	obs_sceneitem_t *item = obs_scene_find_source(third, name.constData());
	QVERIFY(item);
	QCOMPARE(obs_sceneitem_get_source(item), remade->hostSource());
	obs_sceneitem_remove(item);
}

void TestPluginPartsDubbing::speechChunksReachTheirLanguageOnly()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"fr", target(false, true)}});
	DubbedSource *spanish = h.parts.audio().output(QStringLiteral("es"));
	LogCapture log;

	// Captions only, and the spoken language: no output, no word.
	emit h.parts.client()->ttsAudioReady(QStringLiteral("fr"), 1, QByteArray(100, '\x01'), kTtsRate);
	emit h.parts.client()->ttsAudioReady(QStringLiteral("en"), 1, QByteArray(100, '\x01'), kTtsRate);
	QCOMPARE(spanish->queuedSamples(), size_t(0));
	QVERIFY(log.lines().isEmpty());

	// Seven bytes: three samples, twice as many at the host's rate.
	emit h.parts.client()->ttsAudioReady(QStringLiteral("es"), 4, QByteArray("\x10\x00\x20\x00\x30\x00\x40", 7),
					     kTtsRate);
	QCOMPARE(
		log.count(QStringLiteral("[parlanta-obs] Parlanta: odd TTS PCM size 7 for 'es', truncating last byte")),
		1);
	QCOMPARE(spanish->queuedSamples(), size_t(6));
	QCOMPARE(spanish->queuedClips(), size_t(1));
	// One byte hands over no samples; the empty chunk is the end mark.
	emit h.parts.client()->ttsAudioReady(QStringLiteral("es"), 4, QByteArray(1, '\x10'), kTtsRate);
	QCOMPARE(spanish->queuedSamples(), size_t(6));

	h.parts.shutdown();
	log.clear();
	// The client is gone with the session; what the audio path still reports is dropped.
	QVERIFY(!h.parts.client());
	h.parts.audio().pushSpeech(QStringLiteral("es"), 4, QByteArray(100, '\x01'), kTtsRate);
	emit h.parts.audio().clipStarted(QStringLiteral("es"), 4);
	emit h.parts.audio().clipEnded(QStringLiteral("es"), 4);
	QVERIFY(h.parts.audio().languages().isEmpty());
	QVERIFY(log.lines().isEmpty());
	// Nor does a late settings change bring an output back once the host may be gone.
	h.parts.settings().setLanguageTargets({{"it", target(true, false)}});
	QVERIFY(h.parts.audio().languages().isEmpty());
}

void TestPluginPartsDubbing::capturedBlocksReachTheOutputsAtEveryRate_data()
{
	QTest::addColumn<uint32_t>("rate");
	QTest::newRow("48 kHz") << 48000u;
	QTest::newRow("44.1 kHz") << 44100u;
}

void TestPluginPartsDubbing::capturedBlocksReachTheOutputsAtEveryRate()
{
	QFETCH(uint32_t, rate);
	obs_audio_info info = {rate, SPEAKERS_STEREO};
	QVERIFY(obs_reset_audio(&info));
	{
		ControllerHarness h;
		h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"de", target(true, false)}});
		h.addTone("Tone", 1000.0);
		h.parts.settings().setAudioSource(QStringLiteral("Tone"));
		AudioListener spanish(h.parts.audio().output(QStringLiteral("es"))->hostSource());
		AudioListener german(h.parts.audio().output(QStringLiteral("de"))->hostSource());
		QTRY_VERIFY_WITH_TIMEOUT(spanish.frames() >= rate * 3 / 2 && german.frames() >= rate * 3 / 2, 10000);
		h.parts.sources()->detachAudioCapture();

		for (const AudioListener *listener : {&spanish, &german}) {
			const std::vector<float> heard = listener->left();
			const std::vector<float> lastSecond = slice(heard, heard.size() - rate, rate);
			QCOMPARE(dominantFrequency(lastSecond, rate, 500.0, 1500.0, 10.0), 1000.0);
			const double level = rms(lastSecond);
			QVERIFY2(std::abs(level - 0.5 / std::sqrt(2.0)) < 0.01, qPrintable(QString::number(level)));
		}
	}
	obs_audio_info standard = {48000, SPEAKERS_STEREO};
	QVERIFY(obs_reset_audio(&standard));
}

void TestPluginPartsDubbing::sessionStartDropAndDisconnectFlushTheOutputs()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"de", target(true, false)}});
	auto queueSpeech = [&h] {
		for (const QString &code : {QStringLiteral("es"), QStringLiteral("de")})
			emit h.parts.client()->ttsAudioReady(code, 2, QByteArray(400, '\x01'), kTtsRate);
	};
	auto queued = [&h] {
		return h.parts.audio().output(QStringLiteral("es"))->queuedSamples() +
		       h.parts.audio().output(QStringLiteral("de"))->queuedSamples();
	};
	auto reached = [](const QSignalSpy &states, WsState state) {
		return std::any_of(states.begin(), states.end(), [state](const QList<QVariant> &arguments) {
			return arguments.at(0).value<WsState>() == state;
		});
	};
	queueSpeech();
	QCOMPARE(queued(), size_t(800));
	QVERIFY(h.startAuthenticated());
	QCOMPARE(queued(), size_t(0));

	// States on the way to a session flush nothing.
	queueSpeech();
	emit h.parts.client()->stateChanged(WsState::Authenticating);
	QCOMPARE(queued(), size_t(800));

	// A drop in the middle of a clip: its end never comes, so what the outputs
	// hold of it goes, and the clips after the reconnection are heard.
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
	h.server.abortClient();
	QTRY_VERIFY(reached(states, WsState::Reconnecting));
	QCOMPARE(queued(), size_t(0));
	QVERIFY(h.waitForAuth() && h.acceptAuth());

	queueSpeech();
	states.clear();
	h.parts.session().stopSession();
	QTRY_VERIFY(reached(states, WsState::Disconnected));
	QCOMPARE(queued(), size_t(0));
}

// Over a live capture and a real session: the caption of clip 7 waits behind
// the one shown, appears when the clip's speech starts playing after
// pre-buffering, and is blanked 1.5 s after the clip's last sample.
void TestPluginPartsDubbing::captionIsHeldWhileItsClipIsHeard()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, true)}});
	h.addTone("Speaker", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Speaker"));
	QVERIFY(h.startAuthenticated());
	AudioListener listener(h.parts.audio().output(QStringLiteral("es"))->hostSource());

	h.server.sendJson(R"({"type":"caption","language":"es","text":"Hola","duration":20,"clipId":6})");
	h.server.sendJson(R"({"type":"caption","language":"es","text":"Buenos dias","duration":2,"clipId":7})");
	QTRY_COMPARE(shownOn(kSpanishCaptions), QStringLiteral("Hola"));
	QElapsedTimer sinceArrival;
	sinceArrival.start();

	// 1.2 s of a 600 Hz voice: half of it does not start playback.
	const std::vector<short> speech = sinePcm(600.0, 0.4, kTtsRate, 12 * kChunkSamples);
	h.server.sendJson(R"({"type":"tts_start","language":"es","clipId":7,"sampleRate":24000})");
	auto sendChunks = [&](int from, int to) {
		for (int i = from; i < to; ++i) {
			const std::vector<short> chunk(speech.begin() + i * kChunkSamples,
						       speech.begin() + (i + 1) * kChunkSamples);
			h.server.sendBinary(taggedFrame("es", bytesOf(chunk)));
		}
	};
	sendChunks(0, 6);
	QTRY_COMPARE(h.parts.audio().output(QStringLiteral("es"))->queuedSamples(), size_t(6 * 2 * kChunkSamples));
	QTest::qWait(300);
	QCOMPARE(shownOn(kSpanishCaptions), QStringLiteral("Hola"));
	const size_t heardBefore = listener.frames();

	sendChunks(6, 12);
	h.server.sendJson(R"({"type":"tts_end","language":"es"})");
	QTRY_COMPARE_WITH_TIMEOUT(shownOn(kSpanishCaptions), QStringLiteral("Buenos dias"), kAudioWaitMs);
	QElapsedTimer sinceStart;
	sinceStart.start();
	// Had the clip started later than the catch-up time after its caption
	// came, the queue would have brought the caption up unheld.
	QVERIFY2(
		!h.parts.captions()->captionStates().value(QStringLiteral("es")).displayTimer->isActive(),
		qPrintable(QStringLiteral("the caption came up by the queue, not held by its clip, %1 ms after it came")
				   .arg(sinceArrival.elapsed())));
	QTRY_COMPARE_WITH_TIMEOUT(shownOn(kSpanishCaptions), QString(), 6000);
	// 1.2 s of speech, then 1.5 s of lingering; a loaded machine reports the clip's end late.
	const qint64 heldMs = sinceStart.elapsed();
	QVERIFY2(heldMs > 2450 && heldMs < 3700,
		 qPrintable(QStringLiteral("held %1 ms, expected 2450 to 3700 ms").arg(heldMs)));

	// Nothing of the voice before it was let through; then the voice over the tone ducked to 0.2.
	const std::vector<float> heard = listener.left();
	const std::vector<float> held = slice(heard, heardBefore - 48000 / 4, 48000 / 4);
	verifyAmplitude("voice before playback", amplitudeAt(held, 600.0, 48000), 0.0, 0.01);
	verifyAmplitude("tone before playback", amplitudeAt(held, 1000.0, 48000), 0.5, 0.02);
	const std::vector<float> during = slice(heard, heardBefore + 48000 / 2, 48000 / 2);
	verifyAmplitude("voice during playback", amplitudeAt(during, 600.0, 48000), 0.4, 0.02);
	verifyAmplitude("ducked tone during playback", amplitudeAt(during, 1000.0, 48000), 0.1, 0.02);
}

enum class CutOff { Stop, Drop, DubbingOff };

void TestPluginPartsDubbing::heldCaptionGoesWhenItsClipIsCutOff_data()
{
	QTest::addColumn<CutOff>("cutOff");
	QTest::newRow("the session is stopped") << CutOff::Stop;
	QTest::newRow("the connection drops") << CutOff::Drop;
	QTest::newRow("the language's dubbing is switched off") << CutOff::DubbingOff;
}

// A caption held while its clip is heard, over a live capture and a real
// session: when the clip's speech is thrown away, its caption lingers as after
// any clip's end and is blanked; it does not stay on the program.
void TestPluginPartsDubbing::heldCaptionGoesWhenItsClipIsCutOff()
{
	QFETCH(CutOff, cutOff);
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(true, true)}});
	h.addTone("Speaker", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Speaker"));
	QVERIFY(h.startAuthenticated());

	h.server.sendJson(R"({"type":"caption","language":"es","text":"Hola","duration":2,"clipId":6})");
	h.server.sendJson(R"({"type":"caption","language":"es","text":"Buenos dias","duration":2,"clipId":7})");
	QTRY_COMPARE(shownOn(kSpanishCaptions), QStringLiteral("Hola"));
	QElapsedTimer sinceArrival;
	sinceArrival.start();
	// Eight seconds of speech, far longer than the caption's own time.
	h.server.sendJson(R"({"type":"tts_start","language":"es","clipId":7,"sampleRate":24000})");
	const std::vector<short> chunk = sinePcm(600.0, 0.4, kTtsRate, kChunkSamples);
	for (int i = 0; i < 80; ++i)
		h.server.sendBinary(taggedFrame("es", bytesOf(chunk)));
	QTRY_COMPARE_WITH_TIMEOUT(shownOn(kSpanishCaptions), QStringLiteral("Buenos dias"), kAudioWaitMs);
	// Held: no timer of its own runs. Had the clip started later than the
	// catch-up time after its caption came, the queue would have brought the
	// caption up unheld.
	QVERIFY2(
		!h.parts.captions()->captionStates().value(QStringLiteral("es")).displayTimer->isActive(),
		qPrintable(QStringLiteral("the caption came up by the queue, not held by its clip, %1 ms after it came")
				   .arg(sinceArrival.elapsed())));
	QTest::qWait(3000);
	QCOMPARE(shownOn(kSpanishCaptions), QStringLiteral("Buenos dias"));

	QElapsedTimer sinceCutOff;
	sinceCutOff.start();
	switch (cutOff) {
	case CutOff::Stop:
		h.parts.session().stopSession();
		break;
	case CutOff::Drop:
		h.server.abortClient();
		break;
	case CutOff::DubbingOff:
		h.parts.settings().setLanguageTargets({{"es", target(false, true)}});
		QVERIFY(!h.parts.audio().output(QStringLiteral("es")));
		break;
	}
	QTRY_COMPARE_WITH_TIMEOUT(shownOn(kSpanishCaptions), QString(), 4000);
	// The linger after a clip's end, 1.5 s; a loaded machine reports the end late.
	const qint64 blankedMs = sinceCutOff.elapsed();
	QVERIFY2(
		blankedMs > 1400 && blankedMs < 2900,
		qPrintable(QStringLiteral("blanked %1 ms after the cut-off, expected 1400 to 2900 ms").arg(blankedMs)));
}

// Shutdown while speech plays and the capture is live, with no detach first:
// every output goes, and nothing is pushed into their sources afterwards.
void TestPluginPartsDubbing::shutdownUnderLiveAudioLeavesNothingRunning()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets(
		{{"es", target(true, true)}, {"de", target(true, false)}, {"fr", target(true, false)}});
	h.addTone("Live", 1000.0);
	h.parts.settings().setAudioSource(QStringLiteral("Live"));
	std::vector<std::unique_ptr<AudioListener>> listeners;
	const std::vector<short> speech = sinePcm(500.0, 0.5, kTtsRate, 5 * kTtsRate);
	for (const QString &code : h.parts.audio().languages()) {
		listeners.push_back(std::make_unique<AudioListener>(h.parts.audio().output(code)->hostSource()));
		emit h.parts.client()->ttsAudioReady(code, 9, bytesOf(speech), kTtsRate);
	}
	QTRY_VERIFY_WITH_TIMEOUT(std::all_of(listeners.begin(), listeners.end(),
					     [](const auto &listener) { return listener->frames() > 48000 / 2; }),
				 kAudioWaitMs);

	h.parts.shutdown();
	QVERIFY(h.parts.audio().languages().isEmpty());
	std::vector<size_t> after;
	for (const auto &listener : listeners)
		after.push_back(listener->frames());
	QTest::qWait(200);
	for (size_t i = 0; i < listeners.size(); ++i)
		QCOMPARE(listeners[i]->frames(), after[i]);
	// Clip reports posted before the end land on parts with no caption manager.
	QCoreApplication::processEvents();
}

QTEST_MAIN(TestPluginPartsDubbing)
#include "tst_plugin_parts_dubbing.moc"
