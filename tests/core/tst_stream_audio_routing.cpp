// SPDX-License-Identifier: GPL-2.0-or-later
// The audio tracks of the captured source and of the dubbed outputs in a real
// host: during a session a dub chosen for the stream takes the captured
// source's place on the stream's track, each dub may have a recording track of
// its own, and the captured source gets its tracks back exactly when the
// choice goes back to the original, when the session stops, at shutdown, and
// at the next start after a run that ended routed.
#include <memory>
#include <vector>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>
#include <util/config-file.h>

#include "audio/dubbed_source.h"
#include "core/stream_audio_router.h"
#include "support/controller_harness.h"
#include "support/host_scene.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/tone_source.h"

namespace {

constexpr const char *kMicrophone = "Microphone";
constexpr uint32_t kAllTracks = 0x3f;

LanguageTarget dubbed()
{
	LanguageTarget result;
	result.dubbing = true;
	return result;
}

// A controller dubbing into Spanish and French, capturing a tone source, with
// both dubs in the program's scene.
struct RoutingHost {
	RoutingHost(uint32_t microphoneTracks = kAllTracks)
	{
		microphone = h.addTone(kMicrophone, 440.0);
		obs_source_set_audio_mixers(microphone, microphoneTracks);
		h.parts.settings().setLanguageTargets({{"es", dubbed()}, {"fr", dubbed()}});
		h.parts.settings().setAudioSource(QString::fromLatin1(kMicrophone));
		for (const char *language : {"es", "fr"})
			items.emplace_back(obs_scene_add(program, dub(language)));
		obs_set_output_source(0, obs_scene_get_source(program));
	}
	~RoutingHost() { obs_set_output_source(0, nullptr); }

	obs_source_t *dub(const char *language)
	{
		return h.parts.audio().output(QString::fromLatin1(language))->hostSource();
	}

	uint32_t microphoneTracks() const { return obs_source_get_audio_mixers(microphone); }
	uint32_t dubTracks(const char *language)
	{
		return obs_source_get_audio_mixers(h.parts.audio().output(QString::fromLatin1(language))->hostSource());
	}
	bool stop()
	{
		QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
		h.parts.session().stopSession();
		return QTest::qWaitFor([this] { return h.parts.session().wsState() == WsState::Disconnected; }) &&
		       (states.count() > 0 || states.wait());
	}

	ControllerHarness h;
	obs_source_t *microphone = nullptr;
	HostScene program{"Program"};
	std::vector<OBSSceneItem> items;
};

bool carriesRouting(obs_source_t *source)
{
	OBSDataAutoRelease data = obs_source_get_private_settings(source);
	return obs_data_has_user_value(data, StreamAudioRouter::kOriginalMixersKey);
}

}

class TestStreamAudioRouting : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void tracksDuringASessionAndAfterIt_data();
	void tracksDuringASessionAndAfterIt();
	void switchingBackOrToAnotherSourceRestoresExactly();
	void aMutedDubGivesItsTracksBackToTheOriginal();
	void aDubOutOfTheProgramGivesItsTracksBackToTheOriginal();
	void dubsMadeAnewAreRoutedAgain();
	void aCollectionsCleanupFindsTheDubsReleased();
	void aChangeTheUserMadeWhileRoutedIsKept();
	void shutdownRestoresTheCapturedSource();
	void aRunThatEndedRoutedIsUndoneAtTheNextStart();
	void streamTrackComesFromTheProfile_data();
	void streamTrackComesFromTheProfile();
	void recordingTracksLeaveOutTheStreamTrack();

private:
	std::unique_ptr<QTemporaryDir> home;
};

void TestStreamAudioRouting::initTestCase()
{
	// With video: the host reports a source's activation from its video thread.
	QVERIFY(ObsFixture::start());
	ToneSource::registerType();
	obs_register_source(dubbed_source_info());
}

void TestStreamAudioRouting::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestStreamAudioRouting::init()
{
	home = std::make_unique<QTemporaryDir>();
	QVERIFY(home->isValid());
	qputenv("HOME", home->path().toUtf8());
}

void TestStreamAudioRouting::tracksDuringASessionAndAfterIt_data()
{
	QTest::addColumn<QString>("streamAudio");
	QTest::addColumn<bool>("ownTracks");
	QTest::addColumn<uint>("before");
	QTest::addColumn<uint>("microphone");
	QTest::addColumn<uint>("spanish");
	QTest::addColumn<uint>("french");

	// Without a front end the stream's track is the first.
	QTest::newRow("original") << QString() << false << kAllTracks << kAllTracks << 0u << 0u;
	QTest::newRow("Spanish on the stream") << QStringLiteral("es") << false << kAllTracks << 0x3eu << 0x01u << 0u;
	QTest::newRow("each dub on its own track") << QString() << true << kAllTracks << 0x39u << 0x02u << 0x04u;
	QTest::newRow("Spanish on the stream, each dub on its own track")
		<< QStringLiteral("es") << true << kAllTracks << 0x38u << 0x03u << 0x04u;
	QTest::newRow("source the user kept off the stream")
		<< QStringLiteral("es") << false << 0x06u << 0x06u << 0x01u << 0u;
	QTest::newRow("stream language without a dub")
		<< QStringLiteral("de") << false << kAllTracks << kAllTracks << 0u << 0u;
}

void TestStreamAudioRouting::tracksDuringASessionAndAfterIt()
{
	QFETCH(QString, streamAudio);
	QFETCH(bool, ownTracks);
	QFETCH(uint, before);
	QFETCH(uint, microphone);
	QFETCH(uint, spanish);
	QFETCH(uint, french);

	RoutingHost host(before);
	host.h.parts.settings().setStreamAudioLanguage(streamAudio);
	host.h.parts.settings().setDubRecordingTracks(ownTracks);
	// Before the session nothing is routed and the dubs are on no track.
	QCOMPARE(host.microphoneTracks(), before);
	QCOMPARE(host.dubTracks("es"), 0u);

	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.microphoneTracks(), microphone);
	QCOMPARE(host.dubTracks("es"), spanish);
	QCOMPARE(host.dubTracks("fr"), french);
	// Routed whenever a dub has a track, even where that took nothing away.
	QCOMPARE(carriesRouting(host.microphone), (spanish | french) != 0);

	QVERIFY(host.stop());
	QCOMPARE(host.microphoneTracks(), before);
	QCOMPARE(host.dubTracks("es"), 0u);
	QCOMPARE(host.dubTracks("fr"), 0u);
	QVERIFY(!carriesRouting(host.microphone));
}

void TestStreamAudioRouting::switchingBackOrToAnotherSourceRestoresExactly()
{
	RoutingHost host(0x2du);
	obs_source_t *desktop = host.h.addTone("Desktop", 220.0);
	obs_source_set_audio_mixers(desktop, 0x13u);
	QVERIFY(host.h.startAuthenticated());

	Settings &settings = host.h.parts.settings();
	settings.setStreamAudioLanguage(QStringLiteral("fr"));
	QCOMPARE(host.microphoneTracks(), 0x2cu);
	QCOMPARE(host.dubTracks("fr"), 0x01u);
	settings.setStreamAudioLanguage(QString());
	QCOMPARE(host.microphoneTracks(), 0x2du);
	QCOMPARE(host.dubTracks("fr"), 0u);

	settings.setStreamAudioLanguage(QStringLiteral("fr"));
	settings.setAudioSource(QStringLiteral("Desktop"));
	QCOMPARE(host.microphoneTracks(), 0x2du);
	QVERIFY(!carriesRouting(host.microphone));
	QCOMPARE(obs_source_get_audio_mixers(desktop), 0x12u);

	// Dubbing switched off for the language on the stream: the original comes back.
	settings.setLanguageTargets({{"es", dubbed()}});
	QCOMPARE(obs_source_get_audio_mixers(desktop), 0x13u);
}

void TestStreamAudioRouting::aMutedDubGivesItsTracksBackToTheOriginal()
{
	RoutingHost host;
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.microphoneTracks(), 0x3eu);

	obs_source_t *spanish = host.h.parts.audio().output(QStringLiteral("es"))->hostSource();
	obs_source_set_muted(spanish, true);
	QTRY_COMPARE(host.microphoneTracks(), kAllTracks);
	QCOMPARE(host.dubTracks("es"), 0u);
	obs_source_set_muted(spanish, false);
	QTRY_COMPARE(host.microphoneTracks(), 0x3eu);
	QCOMPARE(host.dubTracks("es"), 0x01u);
}

// The host mixes only what the program shows: a dub taken out of it would leave the stream without the voice.
void TestStreamAudioRouting::aDubOutOfTheProgramGivesItsTracksBackToTheOriginal()
{
	RoutingHost host;
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.microphoneTracks(), 0x3eu);

	obs_sceneitem_remove(host.items.front());
	QTRY_COMPARE(host.microphoneTracks(), kAllTracks);
	QCOMPARE(host.dubTracks("es"), 0u);
	OBSSceneItem again = obs_scene_add(host.program, host.dub("es"));
	QTRY_COMPARE(host.microphoneTracks(), 0x3eu);
	QCOMPARE(host.dubTracks("es"), 0x01u);
}

// A switch of scene collection removes the dubs' sources, and the session
// makes them anew in the new program scene with the host's default tracks,
// all of them: the routing is applied to them as they are made, or the stream
// would carry every language and the original several times over.
void TestStreamAudioRouting::dubsMadeAnewAreRoutedAgain()
{
	RoutingHost host;
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.dubTracks("es"), 0x01u);

	for (const char *language : {"es", "fr"})
		obs_source_remove(host.dub(language));
	host.items.clear();
	HostScene next{"Next program"};
	obs_set_output_source(0, obs_scene_get_source(next));
	// What the removal set off is done before the new collection's scene is shown.
	QTest::qWait(100);
	host.h.parts.audio().placeInScene(next);

	QVERIFY(!obs_source_removed(host.dub("es")));
	QTRY_COMPARE(host.dubTracks("es"), 0x01u);
	QCOMPARE(host.dubTracks("fr"), 0u);
	QCOMPARE(host.microphoneTracks(), 0x3eu);
}

// The host clears its scene collection as it loads another (or quits): it
// removes every source, tells plug-ins of the cleanup, waits for the sources
// to be destroyed, and fails when one is still held. The session holds no dub
// then, nor a signal of one (the host frees those with the source), and once
// the next collection has loaded the dubs are made anew and routed again.
void TestStreamAudioRouting::aCollectionsCleanupFindsTheDubsReleased()
{
	RoutingHost host;
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.dubTracks("es"), 0x01u);
	std::vector<OBSWeakSourceAutoRelease> dubs;
	for (const char *language : {"es", "fr"}) {
		dubs.emplace_back(obs_source_get_weak_source(host.dub(language)));
		obs_source_remove(host.dub(language));
	}
	for (obs_sceneitem_t *item : host.items)
		obs_sceneitem_remove(item);
	host.items.clear();
	host.h.parts.onFrontendEvent(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP);
	obs_wait_for_destroy_queue();
	for (const OBSWeakSourceAutoRelease &dub : dubs)
		QVERIFY(obs_weak_source_expired(dub));
	// A routing change in between touches no signal of a destroyed dub.
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("fr"));
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));

	HostScene next{"Next program"};
	obs_set_output_source(0, obs_scene_get_source(next));
	host.h.parts.onFrontendEvent(OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED);
	QVERIFY(host.h.parts.audio().output(QStringLiteral("es")));
	host.h.parts.audio().placeInScene(next);
	QTRY_COMPARE(host.dubTracks("es"), 0x01u);
	QCOMPARE(host.dubTracks("fr"), 0u);
	QCOMPARE(host.microphoneTracks(), 0x3eu);
	for (const char *language : {"es", "fr"})
		obs_sceneitem_remove(obs_scene_find_source(next, obs_source_get_name(host.dub(language))));
}

void TestStreamAudioRouting::aChangeTheUserMadeWhileRoutedIsKept()
{
	RoutingHost host;
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	QVERIFY(host.h.startAuthenticated());
	// The user takes the microphone off track 4 in the host's audio settings.
	obs_source_set_audio_mixers(host.microphone, 0x36u);
	QVERIFY(host.stop());
	QCOMPARE(host.microphoneTracks(), 0x37u);
}

void TestStreamAudioRouting::shutdownRestoresTheCapturedSource()
{
	RoutingHost host(0x1du);
	host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	host.h.parts.settings().setDubRecordingTracks(true);
	QVERIFY(host.h.startAuthenticated());
	QCOMPARE(host.microphoneTracks(), 0x18u);

	host.h.parts.shutdown();
	QCOMPARE(host.microphoneTracks(), 0x1du);
	QVERIFY(!carriesRouting(host.microphone));
}

// The host saves the scene collection while the source is routed and the run
// ends without a restore (a crash); the next start finds the saved source.
void TestStreamAudioRouting::aRunThatEndedRoutedIsUndoneAtTheNextStart()
{
	OBSDataAutoRelease saved;
	{
		RoutingHost host(0x0fu);
		host.h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
		QVERIFY(host.h.startAuthenticated());
		QCOMPARE(host.microphoneTracks(), 0x0eu);
		saved = obs_save_source(host.microphone);
	}
	OBSSourceAutoRelease reloaded = obs_load_source(saved);
	QCOMPARE(obs_source_get_audio_mixers(reloaded), 0x0eu);
	QVERIFY(carriesRouting(reloaded));

	LogCapture log;
	ControllerHarness next;
	QCOMPARE(obs_source_get_audio_mixers(reloaded), 0x0fu);
	QVERIFY(!carriesRouting(reloaded));
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] Parlanta: gave 'Microphone' the audio tracks an earlier run "
					  "had routed back (tracks 0x0f)")),
		 1);
	obs_source_remove(reloaded);
}

void TestStreamAudioRouting::streamTrackComesFromTheProfile_data()
{
	QTest::addColumn<QByteArray>("profile");
	QTest::addColumn<int>("track");

	QTest::newRow("simple output mode") << QByteArray("[Output]\nMode=Simple\n[AdvOut]\nTrackIndex=3\n") << 0;
	QTest::newRow("advanced, track 3") << QByteArray("[Output]\nMode=Advanced\n[AdvOut]\nTrackIndex=3\n") << 2;
	QTest::newRow("advanced, track 6") << QByteArray("[Output]\nMode=Advanced\n[AdvOut]\nTrackIndex=6\n") << 5;
	QTest::newRow("advanced, no such track")
		<< QByteArray("[Output]\nMode=Advanced\n[AdvOut]\nTrackIndex=9\n") << 0;
	QTest::newRow("no output section") << QByteArray("[General]\nName=Untitled\n") << 0;
}

void TestStreamAudioRouting::streamTrackComesFromTheProfile()
{
	QFETCH(QByteArray, profile);
	QFETCH(int, track);

	config_t *config = nullptr;
	QCOMPARE(config_open_string(&config, profile.constData()), CONFIG_SUCCESS);
	QCOMPARE(StreamAudioRouter::streamTrack(config), track);
	config_close(config);
	QCOMPARE(StreamAudioRouter::streamTrack(nullptr), 0);
}

void TestStreamAudioRouting::recordingTracksLeaveOutTheStreamTrack()
{
	QCOMPARE(StreamAudioRouter::recordingTracks(0), (std::vector<int>{1, 2, 3, 4, 5}));
	QCOMPARE(StreamAudioRouter::recordingTracks(2), (std::vector<int>{1, 3, 4, 5}));
}

QTEST_MAIN(TestStreamAudioRouting)
#include "tst_stream_audio_routing.moc"
