// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <functional>

#include <QObject>

#include <obs.h>
#include <util/config-file.h>

class AudioFanOut;
class CaptionManager;
class ParlantaPlugin;

// The plug-in's front-end hotkeys, in pairs as the host's own start and stop
// hotkeys are (bound to one key, a pair toggles):
//  - start / stop the session;
//  - show / hide captions: every caption source of the plug-in enabled or
//    disabled, which shows or hides it in every scene;
//  - dubbed speech on / off: every dubbed source unmuted or muted; a muted dub
//    gives its audio tracks back to the original, so the stream hears the
//    original instead.
// One of a pair acts only when it changes something, so that a pair bound to
// one key takes turns. The host's settings dialog saves the bindings of every
// front-end hotkey in the profile's "Hotkeys" section, under the hotkey's
// name, as {"bindings": [...]}, but loads only its own back; loadBindings()
// does that for these.
//
// Threads: made, loaded and destroyed on the user-interface thread. The
// callbacks run wherever the host calls them: its front end routes a key
// press to the user-interface thread, obs-websocket's "TriggerHotkeyByName"
// (a Stream Deck's press) calls them on obs-websocket's own thread. So a
// callback reads only atomics (the session's state, the last wishes below) to
// decide, and hands what the press does to the user-interface thread, queued;
// that thread alone touches the settings, the caption sources and the dubs.
class SessionHotkeys {
public:
	static constexpr const char *kStartSession = "Parlanta.StartSession";
	static constexpr const char *kStopSession = "Parlanta.StopSession";
	static constexpr const char *kShowCaptions = "Parlanta.ShowCaptions";
	static constexpr const char *kHideCaptions = "Parlanta.HideCaptions";
	static constexpr const char *kDubbedSpeechOn = "Parlanta.DubbedSpeechOn";
	static constexpr const char *kDubbedSpeechOff = "Parlanta.DubbedSpeechOff";

	SessionHotkeys(ParlantaPlugin &session, CaptionManager &captions, AudioFanOut &audio);
	~SessionHotkeys();

	SessionHotkeys(const SessionHotkeys &) = delete;
	SessionHotkeys &operator=(const SessionHotkeys &) = delete;

	// The bindings the profile holds for these hotkeys; none where it holds none.
	void loadBindings(config_t *profile);

private:
	static bool startSession(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	static bool stopSession(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	static bool showCaptions(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	static bool hideCaptions(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	static bool dubbedSpeechOn(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	static bool dubbedSpeechOff(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed);
	// Whether a press wants a change (the pair then takes turns); if so,
	// the change is queued.
	bool wantCaptions(bool show);
	bool wantDubbedSpeech(bool on);
	void onUiThread(std::function<void()> work);
	void showCaptionSources(bool show);
	void muteDubbedSources(bool mute);

	ParlantaPlugin &session;
	CaptionManager &captions;
	AudioFanOut &audio;
	// The user-interface thread's; work queued on it goes with it.
	QObject uiThread;
	// What the last press asked for, set right away by the callbacks; the
	// user-interface thread sets them again to what the sources show once it
	// has carried a press out.
	std::atomic<bool> captionsShown{true};
	std::atomic<bool> dubbedSpeechHeard{true};
	obs_hotkey_pair_id sessionPair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_pair_id captionsPair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_pair_id dubbedSpeechPair = OBS_INVALID_HOTKEY_PAIR_ID;
};
