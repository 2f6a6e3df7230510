// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/session_hotkeys.h"

#include <QMetaObject>

#include <obs-module.h>

#include "audio/audio_fan_out.h"
#include "audio/dubbed_source.h"
#include "captions/caption_manager.h"
#include "common/logger.h"
#include "core/parlanta_plugin.h"

namespace {

// Registers three pairs of host hotkeys and turns their presses into session, caption and dubbing
// changes. The host calls a static callback with the object as its data pointer; the callback
// checks an atomic state, answers whether it takes the press, and queues the change for the
// user-interface thread. The queued work looks at the real state again before acting. For captions
// and dubs it then writes back what the sources show, so the next press is judged by that and not
// by the last wish. Registration in the constructor has to come before loadBindings(), which needs
// the pair ids.
constexpr Logger kHotkeyLog{"Parlanta: "};

obs_hotkey_pair_id registerPair(const char *name0, const char *text0, const char *name1, const char *text1,
				obs_hotkey_active_func func0, obs_hotkey_active_func func1, void *data)
{
	// Both callbacks get the same data pointer, so one object serves each side of the pair.
	return obs_hotkey_pair_register_frontend(name0, obs_module_text(text0), name1, obs_module_text(text1), func0,
						 func1, data, data);
}

// One hotkey's bindings as the host's settings dialog stores them; empty when absent.
OBSDataArrayAutoRelease storedBindings(config_t *profile, const char *name)
{
	// A missing profile, a missing entry and text that does not parse as JSON all end in a new
	// empty array. The caller owns the result either way, as both calls below hand back a
	// reference of their own.
	const char *json = profile ? config_get_string(profile, "Hotkeys", name) : nullptr;
	OBSDataAutoRelease data = json ? obs_data_create_from_json(json) : nullptr;
	obs_data_array_t *bindings = data ? obs_data_get_array(data, "bindings") : nullptr;
	return bindings ? bindings : obs_data_array_create();
}

SessionHotkeys &self(void *data)
{
	return *static_cast<SessionHotkeys *>(data);
}

}

SessionHotkeys::SessionHotkeys(ParlantaPlugin &session, CaptionManager &captions, AudioFanOut &audio)
	: session(session), captions(captions), audio(audio)
{
	sessionPair = registerPair(kStartSession, "Hotkey.StartSession", kStopSession, "Hotkey.StopSession",
				   &SessionHotkeys::startSession, &SessionHotkeys::stopSession, this);
	captionsPair = registerPair(kShowCaptions, "Hotkey.ShowCaptions", kHideCaptions, "Hotkey.HideCaptions",
				    &SessionHotkeys::showCaptions, &SessionHotkeys::hideCaptions, this);
	dubbedSpeechPair = registerPair(kDubbedSpeechOn, "Hotkey.DubbedSpeechOn", kDubbedSpeechOff,
					"Hotkey.DubbedSpeechOff", &SessionHotkeys::dubbedSpeechOn,
					&SessionHotkeys::dubbedSpeechOff, this);
}

SessionHotkeys::~SessionHotkeys()
{
	// Unregistered in the body, while the members that the callbacks use still exist.
	obs_hotkey_pair_unregister(sessionPair);
	obs_hotkey_pair_unregister(captionsPair);
	obs_hotkey_pair_unregister(dubbedSpeechPair);
}

void SessionHotkeys::loadBindings(config_t *profile)
{
	const struct {
		obs_hotkey_pair_id id;
		const char *first;
		const char *second;
	} pairs[] = {{sessionPair, kStartSession, kStopSession},
		     {captionsPair, kShowCaptions, kHideCaptions},
		     {dubbedSpeechPair, kDubbedSpeechOn, kDubbedSpeechOff}};
	// The temporary arrays last until the load call has returned, then release themselves.
	for (const auto &pair : pairs)
		obs_hotkey_pair_load(pair.id, storedBindings(profile, pair.first),
				     storedBindings(profile, pair.second));
}

void SessionHotkeys::onUiThread(std::function<void()> work)
{
	// Queued even when the caller is already on the user-interface thread, so a callback returns
	// before its work begins.
	QMetaObject::invokeMethod(&uiThread, std::move(work), Qt::QueuedConnection);
}

bool SessionHotkeys::startSession(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	SessionHotkeys &hotkeys = self(data);
	// The release of the key is declined as well. Declining leaves the press to the other hotkey
	// of the pair when both share a key.
	if (!pressed || hotkeys.session.wsState() != WsState::Disconnected)
		return false;
	hotkeys.onUiThread([&session = hotkeys.session] {
		// Checked again because the state may have changed while the work was queued, for instance
		// after two quick presses that both passed the first check.
		if (session.wsState() != WsState::Disconnected)
			return;
		kHotkeyLog.info("starting the session by hotkey");
		session.startSession();
	});
	return true;
}

bool SessionHotkeys::stopSession(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	SessionHotkeys &hotkeys = self(data);
	if (!pressed || hotkeys.session.wsState() == WsState::Disconnected)
		return false;
	hotkeys.onUiThread([&session = hotkeys.session] {
		if (session.wsState() == WsState::Disconnected)
			return;
		kHotkeyLog.info("stopping the session by hotkey");
		session.stopSession();
	});
	return true;
}

bool SessionHotkeys::showCaptions(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	return pressed && self(data).wantCaptions(true);
}

bool SessionHotkeys::hideCaptions(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	return pressed && self(data).wantCaptions(false);
}

bool SessionHotkeys::dubbedSpeechOn(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	return pressed && self(data).wantDubbedSpeech(true);
}

bool SessionHotkeys::dubbedSpeechOff(void *data, obs_hotkey_pair_id, obs_hotkey_t *, bool pressed)
{
	return pressed && self(data).wantDubbedSpeech(false);
}

bool SessionHotkeys::wantCaptions(bool show)
{
	// The exchange stores the wish and reads the old one in a single step. With captions shown, a
	// first hide press swaps true for false and is queued; a second finds false already there and
	// is declined.
	if (captionsShown.exchange(show) == show)
		return false;
	onUiThread([this, show] { showCaptionSources(show); });
	return true;
}

bool SessionHotkeys::wantDubbedSpeech(bool on)
{
	if (dubbedSpeechHeard.exchange(on) == on)
		return false;
	onUiThread([this, on] { muteDubbedSources(!on); });
	return true;
}

void SessionHotkeys::showCaptionSources(bool show)
{
	bool changed = false;
	bool anyShown = false;
	for (const LanguageCaptionState &state : captions.captionStates()) {
		if (state.source && obs_source_enabled(state.source) != show) {
			obs_source_set_enabled(state.source, show);
			changed = true;
		}
		// Read after the change above, so it counts the source's new state.
		anyShown = anyShown || (state.source && obs_source_enabled(state.source));
	}
	// Without a source there is nothing to show: the wish stands.
	if (!captions.captionStates().isEmpty())
		captionsShown = anyShown;
	if (changed)
		kHotkeyLog.info("%s the captions by hotkey", show ? "showing" : "hiding");
}

void SessionHotkeys::muteDubbedSources(bool mute)
{
	bool changed = false;
	bool anyHeard = false;
	// The user-interface thread is the only one that adds or removes outputs.
	const QStringList languages = audio.languages();
	for (const QString &language : languages) {
		const DubbedSource *output = audio.output(language);
		obs_source_t *source = output ? output->hostSource() : nullptr;
		if (source && obs_source_muted(source) != mute) {
			obs_source_set_muted(source, mute);
			changed = true;
		}
		anyHeard = anyHeard || (source && !obs_source_muted(source));
	}
	// With no dubbed outputs the loop proves nothing, so the last wish is kept.
	if (!languages.isEmpty())
		dubbedSpeechHeard = anyHeard;
	if (changed)
		kHotkeyLog.info("dubbed speech %s by hotkey", mute ? "off" : "on");
}
