// SPDX-License-Identifier: GPL-2.0-or-later
// The plug-in's front-end hotkeys in a real host, triggered as the host does:
// start and stop the session, hide and show every caption source, dubbed
// speech off (the dubs muted, the original back on the stream's track) and
// on; the bindings the host's settings dialog saved in the profile are bound
// again at the next start.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>
#include <util/config-file.h>

#include "audio/dubbed_source.h"
#include "caption_host.h"
#include "captions/caption_manager.h"
#include "core/session_hotkeys.h"
#include "support/controller_harness.h"
#include "support/host_scene.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/tone_source.h"

namespace {

// One bit for each of the host's six audio tracks. With the first taken away, 0x3f becomes 0x3e,
// the value expected while a dub stands in for the original on track 1.
constexpr uint32_t kAllTracks = 0x3f;

// Sets the fields by name, so that the two flags cannot be swapped unseen by a change in the order
// of the members.
LanguageTarget target(bool dubbing, bool captions)
{
	LanguageTarget result;
	result.dubbing = dubbing;
	result.captions = captions;
	return result;
}

using Targets = QMap<QString, LanguageTarget>;

// What the tests need to know of a registered hotkey. The defaults are an invalid id and a
// registerer other than the front end, so an entry that was not filled in cannot pass for a good
// one.
struct FoundHotkey {
	obs_hotkey_id id = OBS_INVALID_HOTKEY_ID;
	obs_hotkey_registerer_t registerer = OBS_HOTKEY_REGISTERER_SOURCE;
	std::string description;
};

// The host's hotkeys by name.
std::map<std::string, FoundHotkey> hostHotkeys()
{
	// Taken anew on each call, because hotkeys come and go with the SessionHotkeys objects. If two
	// share a name, the last one listed is kept.
	std::map<std::string, FoundHotkey> found;
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id id, obs_hotkey_t *hotkey) {
			auto &map = *static_cast<std::map<std::string, FoundHotkey> *>(data);
			map[obs_hotkey_get_name(hotkey)] = {id, obs_hotkey_get_registerer_type(hotkey),
							    obs_hotkey_get_description(hotkey)};
			// Returning false would end the listing early.
			return true;
		},
		&found);
	return found;
}

// Gives OBS_INVALID_HOTKEY_ID for an unknown name, which is also how a test sees that a hotkey was
// unregistered.
obs_hotkey_id hotkeyId(const char *name)
{
	const auto found = hostHotkeys();
	const auto it = found.find(name);
	return it == found.end() ? OBS_INVALID_HOTKEY_ID : it->second.id;
}

// A press and a release as obs-websocket's "TriggerHotkeyByName" delivers
// them, on whatever thread calls this.
void trigger(obs_hotkey_id id)
{
	obs_hotkey_trigger_routed_callback(id, true);
	obs_hotkey_trigger_routed_callback(id, false);
}

// A press and a release, delivered as the host's front end delivers them:
// routed to its own thread, which then carries out what the press queued.
void press(const char *name)
{
	const obs_hotkey_id id = hotkeyId(name);
	QVERIFY2(id != OBS_INVALID_HOTKEY_ID, name);
	obs_hotkey_enable_callback_rerouting(true);
	trigger(id);
	obs_hotkey_enable_callback_rerouting(false);
	QCoreApplication::processEvents();
}

QList<bool> captionSourcesEnabled(PluginParts &parts)
{
	QList<bool> enabled;
	for (const LanguageCaptionState &state : parts.captions()->captionStates())
		enabled << obs_source_enabled(state.source);
	return enabled;
}

QList<bool> dubsMuted(PluginParts &parts)
{
	QList<bool> muted;
	for (const QString &language : parts.audio().languages())
		muted << obs_source_muted(parts.audio().output(language)->hostSource());
	return muted;
}

}

class TestSessionHotkeys : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void pairsAreFrontEndHotkeysWithTheirTexts();
	void sessionPairStartsAndStopsTakingTurns();
	void captionsPairHidesAndShowsEveryCaptionSource();
	void dubbedSpeechOffMutesTheDubsAndGivesTheStreamTheOriginal();
	void pressesFromAnotherThreadAreCarriedOutOnTheUiThread();
	void bindingsTheHostSavedInTheProfileAreBoundAgain();
	void aProfileWithoutBindingsUnbinds();

private:
	QTemporaryDir pageFolder;
	std::unique_ptr<QTemporaryDir> home;
};

void TestSessionHotkeys::initTestCase()
{
	QVERIFY(CaptionHost::usePageFolder(pageFolder));
	QVERIFY(ObsFixture::start(false));
	ToneSource::registerType();
	// The controller creates sources of this type and of the browser type when languages are set,
	// so both must be registered before the first test.
	obs_register_source(dubbed_source_info());
	CaptionHost::registerBrowserStandIn();
}

void TestSessionHotkeys::cleanupTestCase()
{
	ObsFixture::stop();
}

// Runs before each test. The settings are saved under the home folder, so a new one keeps a test
// from starting with the languages or key of the test before. Assigning it also deletes the
// previous folder.
void TestSessionHotkeys::init()
{
	home = std::make_unique<QTemporaryDir>();
	QVERIFY(home->isValid());
	qputenv("HOME", home->path().toUtf8());
}

void TestSessionHotkeys::pairsAreFrontEndHotkeysWithTheirTexts()
{
	ControllerHarness h;
	QVERIFY(h.parts.hotkeys());
	const auto found = hostHotkeys();
	for (const char *name :
	     {SessionHotkeys::kStartSession, SessionHotkeys::kStopSession, SessionHotkeys::kShowCaptions,
	      SessionHotkeys::kHideCaptions, SessionHotkeys::kDubbedSpeechOn, SessionHotkeys::kDubbedSpeechOff}) {
		const auto it = found.find(name);
		QVERIFY2(it != found.end(), name);
		QCOMPARE(it->second.registerer, OBS_HOTKEY_REGISTERER_FRONTEND);
		QVERIFY(!it->second.description.empty());
	}
	// Unregistered when the parts shut down.
	h.parts.shutdown();
	QCOMPARE(hotkeyId(SessionHotkeys::kStartSession), OBS_INVALID_HOTKEY_ID);
}

void TestSessionHotkeys::sessionPairStartsAndStopsTakingTurns()
{
	ControllerHarness h;
	h.parts.account().setApiKey(ControllerHarness::kApiKey);
	h.parts.settings().setLanguageTargets({{"es", target(true, true)}});

	LogCapture log;
	press(SessionHotkeys::kStartSession);
	QVERIFY(h.waitForAuth());
	QVERIFY(h.acceptAuth());
	// A session runs: starting again does not reach the controller.
	press(SessionHotkeys::kStartSession);
	QCOMPARE(log.count(QStringLiteral("startSession() called")), 1);

	press(SessionHotkeys::kStopSession);
	QTRY_COMPARE(h.parts.session().wsState(), WsState::Disconnected);
	press(SessionHotkeys::kStopSession);
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);
}

void TestSessionHotkeys::captionsPairHidesAndShowsEveryCaptionSource()
{
	ControllerHarness h;
	h.parts.settings().setLanguageTargets({{"es", target(false, true)}, {"fr", target(false, true)}});
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{true, true}));

	press(SessionHotkeys::kHideCaptions);
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{false, false}));
	press(SessionHotkeys::kHideCaptions);
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{false, false}));
	press(SessionHotkeys::kShowCaptions);
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{true, true}));
}

void TestSessionHotkeys::dubbedSpeechOffMutesTheDubsAndGivesTheStreamTheOriginal()
{
	ControllerHarness h;
	obs_source_t *microphone = h.addTone("Microphone", 440.0);
	obs_source_set_audio_mixers(microphone, kAllTracks);
	h.parts.settings().setLanguageTargets({{"es", target(true, false)}, {"fr", target(true, false)}});
	h.parts.settings().setAudioSource(QStringLiteral("Microphone"));
	h.parts.settings().setStreamAudioLanguage(QStringLiteral("es"));
	// The dubs take the original's place only where the program shows them.
	HostScene program{"Program"};
	for (const QString &language : h.parts.audio().languages())
		obs_scene_add(program, h.parts.audio().output(language)->hostSource());
	obs_set_output_source(0, obs_scene_get_source(program));
	QVERIFY(h.startAuthenticated());
	QCOMPARE(obs_source_get_audio_mixers(microphone), 0x3eu);

	press(SessionHotkeys::kDubbedSpeechOff);
	QCOMPARE(dubsMuted(h.parts), (QList<bool>{true, true}));
	QTRY_COMPARE(obs_source_get_audio_mixers(microphone), kAllTracks);

	press(SessionHotkeys::kDubbedSpeechOn);
	QCOMPARE(dubsMuted(h.parts), (QList<bool>{false, false}));
	QTRY_COMPARE(obs_source_get_audio_mixers(microphone), 0x3eu);
	obs_set_output_source(0, nullptr);
}

// A Stream Deck presses through obs-websocket, whose thread calls the
// callbacks while the user-interface thread changes the languages (which
// makes and drops caption sources and dubs): a press touches nothing there
// itself (ThreadSanitizer watches the tsan preset's run) and is carried out
// when the user-interface thread comes to it.
void TestSessionHotkeys::pressesFromAnotherThreadAreCarriedOutOnTheUiThread()
{
	ControllerHarness h;
	h.parts.account().setApiKey(ControllerHarness::kApiKey);
	const Targets first{{"es", target(true, true)}, {"fr", target(true, true)}};
	const Targets second{{"es", target(true, true)}, {"de", target(true, true)}};
	h.parts.settings().setLanguageTargets(first);
	std::map<std::string, obs_hotkey_id> ids;
	for (const char *name :
	     {SessionHotkeys::kStartSession, SessionHotkeys::kShowCaptions, SessionHotkeys::kHideCaptions,
	      SessionHotkeys::kDubbedSpeechOn, SessionHotkeys::kDubbedSpeechOff})
		ids[name] = hotkeyId(name);
	obs_hotkey_enable_callback_rerouting(true);

	std::atomic<bool> pressing{true};
	std::thread deck([&ids, &pressing] {
		for (int i = 0; i < 100; ++i) {
			for (const char *name : {SessionHotkeys::kHideCaptions, SessionHotkeys::kDubbedSpeechOff,
						 SessionHotkeys::kShowCaptions, SessionHotkeys::kDubbedSpeechOn})
				trigger(ids.at(name));
			std::this_thread::sleep_for(std::chrono::milliseconds(1));
		}
		pressing = false;
	});
	for (int i = 0; pressing; ++i) {
		h.parts.settings().setLanguageTargets(i % 2 ? first : second);
		QCoreApplication::processEvents();
	}
	deck.join();
	h.parts.settings().setLanguageTargets(first);
	QCoreApplication::processEvents();
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{true, true}));
	QCOMPARE(dubsMuted(h.parts), (QList<bool>{false, false}));

	// Queued, not carried out on the presser's thread.
	std::thread([&ids] {
		trigger(ids.at(SessionHotkeys::kHideCaptions));
		trigger(ids.at(SessionHotkeys::kDubbedSpeechOff));
		trigger(ids.at(SessionHotkeys::kStartSession));
	}).join();
	QCOMPARE(captionSourcesEnabled(h.parts), (QList<bool>{true, true}));
	QCOMPARE(dubsMuted(h.parts), (QList<bool>{false, false}));
	QTRY_COMPARE(captionSourcesEnabled(h.parts), (QList<bool>{false, false}));
	QCOMPARE(dubsMuted(h.parts), (QList<bool>{true, true}));
	QVERIFY(h.waitForAuth());
	obs_hotkey_enable_callback_rerouting(false);
}

// The host's settings dialog writes {"bindings": [...]} under the hotkey's
// name in the profile's "Hotkeys" section; a later start binds it from there.
void TestSessionHotkeys::bindingsTheHostSavedInTheProfileAreBoundAgain()
{
	ControllerHarness h;
	h.parts.account().setApiKey(ControllerHarness::kApiKey);
	h.parts.settings().setLanguageTargets({{"es", target(true, true)}});
	const obs_key_combination_t f13{0, OBS_KEY_F13};

	config_t *profile = nullptr;
	QCOMPARE(config_open_string(&profile, "[General]\nName=Untitled\n"), CONFIG_SUCCESS);
	{
		OBSDataArrayAutoRelease bindings = obs_data_array_create();
		OBSDataAutoRelease binding = obs_data_create();
		obs_data_set_string(binding, "key", obs_key_to_name(f13.key));
		obs_data_array_push_back(bindings, binding);
		obs_hotkey_load(hotkeyId(SessionHotkeys::kStartSession), bindings);

		OBSDataArrayAutoRelease saved = obs_hotkey_save(hotkeyId(SessionHotkeys::kStartSession));
		OBSDataAutoRelease entry = obs_data_create();
		obs_data_set_array(entry, "bindings", saved);
		config_set_string(profile, "Hotkeys", SessionHotkeys::kStartSession, obs_data_get_json(entry));
	}

	// The next start of the parts registers the hotkeys afresh, unbound.
	h.parts.shutdown();
	h.parts.initialize();
	h.parts.hotkeys()->loadBindings(profile);
	OBSDataArrayAutoRelease bound = obs_hotkey_save(hotkeyId(SessionHotkeys::kStartSession));
	QCOMPARE(obs_data_array_count(bound), size_t(1));
	OBSDataAutoRelease first = obs_data_array_item(bound, 0);
	QCOMPARE(QByteArray(obs_data_get_string(first, "key")), QByteArray("OBS_KEY_F13"));

	// The key itself now starts the session.
	obs_hotkey_inject_event(f13, true);
	obs_hotkey_inject_event(f13, false);
	QVERIFY(h.waitForAuth());
	config_close(profile);
}

void TestSessionHotkeys::aProfileWithoutBindingsUnbinds()
{
	ControllerHarness h;
	OBSDataArrayAutoRelease bindings = obs_data_array_create();
	OBSDataAutoRelease binding = obs_data_create();
	obs_data_set_string(binding, "key", "OBS_KEY_F14");
	obs_data_array_push_back(bindings, binding);
	obs_hotkey_load(hotkeyId(SessionHotkeys::kHideCaptions), bindings);

	config_t *profile = nullptr;
	QCOMPARE(config_open_string(&profile, "[General]\nName=Other\n"), CONFIG_SUCCESS);
	h.parts.hotkeys()->loadBindings(profile);
	OBSDataArrayAutoRelease bound = obs_hotkey_save(hotkeyId(SessionHotkeys::kHideCaptions));
	QCOMPARE(obs_data_array_count(bound), size_t(0));
	config_close(profile);
}

QTEST_MAIN(TestSessionHotkeys)
#include "tst_session_hotkeys.moc"
