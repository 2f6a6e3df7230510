// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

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
// User-interface thread: the host routes front-end hotkeys there.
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
	bool showCaptionSources(bool show);
	bool muteDubbedSources(bool mute);

	ParlantaPlugin &session;
	CaptionManager &captions;
	AudioFanOut &audio;
	obs_hotkey_pair_id sessionPair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_pair_id captionsPair = OBS_INVALID_HOTKEY_PAIR_ID;
	obs_hotkey_pair_id dubbedSpeechPair = OBS_INVALID_HOTKEY_PAIR_ID;
};
