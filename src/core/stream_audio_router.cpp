// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/stream_audio_router.h"

#include "audio/audio_fan_out.h"
#include "audio/dubbed_source.h"
#include "common/logger.h"
#include "core/settings.h"

namespace {

// Moves audio tracks between the captured source and the dubs by recomputing the whole assignment
// in apply() whenever something it depends on changes. Settings signals, the session state, scene
// collection events and the dubs' own signals lead there. It gives each dub its track mask,
// collects the tracks taken, and has that union removed from the captured source. The captured
// source's first mask is remembered in memory and in its private settings, so it can be restored
// later, even by another run.
constexpr Logger kRoutingLog{"Parlanta: "};
// Track 2, the first one a dub may have for itself (0-based).
constexpr int kFirstRecordingTrack = 1;

uint32_t trackBit(int track)
{
	return 1u << track;
}

// What a routed source's tracks become again: as they were, or, when the user
// changed them while routed, theirs with the routed-off tracks added back.
uint32_t restoredMixers(uint32_t current, uint32_t original, uint32_t routed)
{
	// With original 0x3f and routed 0x3e, an untouched 0x3e returns to 0x3f. If the user also
	// switched off the second track (0x3c), only the routed-off bit 0x01 comes back, giving 0x3d.
	return current == routed ? original : current | (original & ~routed);
}

void forgetRouting(obs_source_t *source)
{
	// Both keys go together once the tracks are back; a remaining original mask would make
	// restoreLeftovers() treat the source as still routed.
	OBSDataAutoRelease data = obs_source_get_private_settings(source);
	obs_data_erase(data, StreamAudioRouter::kOriginalMixersKey);
	obs_data_erase(data, StreamAudioRouter::kRoutedMixersKey);
}

}

StreamAudioRouter::StreamAudioRouter(Settings &settings, AudioFanOut &outputs, QObject *parent)
	: QObject(parent), settings(settings), outputs(outputs)
{
	restoreLeftovers();
	obs_frontend_add_event_callback(&StreamAudioRouter::onFrontendEvent, this);
	connect(&settings, &Settings::audioRoutingChanged, this, &StreamAudioRouter::apply);
	connect(&settings, &Settings::audioSourceChanged, this, &StreamAudioRouter::apply);
	connect(&settings, &Settings::languagesChanged, this, &StreamAudioRouter::apply);
	// An output made anew (a switch of scene collection remakes them all) has
	// every track until the routing is applied to it.
	connect(&outputs, &AudioFanOut::outputsMade, this, &StreamAudioRouter::apply);
	// The host frees a source's signal handler with the source: the dubs' are
	// let go of before an output may give back the last reference to its source.
	connect(&outputs, &AudioFanOut::outputsRemoving, this, [this] { dubSignals.clear(); });
	apply();
}

StreamAudioRouter::~StreamAudioRouter()
{
	obs_frontend_remove_event_callback(&StreamAudioRouter::onFrontendEvent, this);
	dubSignals.clear();
	// Without a session each dub gets mask 0 and no track is taken, so apply() restores the
	// captured source. The settings and the outputs must therefore still exist at this point.
	sessionActive = false;
	apply();
}

void StreamAudioRouter::setSessionActive(bool active)
{
	if (active == sessionActive)
		return;
	sessionActive = active;
	apply();
}

void StreamAudioRouter::apply()
{
	const int stream = streamTrack(obs_frontend_get_profile_config());
	const std::vector<int> ownTracks = recordingTracks(stream);
	const QString streamLanguage = settings.streamAudioLanguage();
	uint32_t taken = 0;
	size_t position = 0;
	for (const QString &language : outputs.languages()) {
		const DubbedSource *output = outputs.output(language);
		obs_source_t *source = output ? output->hostSource() : nullptr;
		// The position counts every dub, so that muting one moves no other to another track.
		const size_t own = position++;
		if (!source)
			continue;
		uint32_t mixers = 0;
		if (sessionActive && !collectionChanging && obs_source_active(source) && !obs_source_muted(source)) {
			// There are five such tracks when the stream uses the first one and four otherwise;
			// dubs beyond that number get none of their own.
			if (settings.dubRecordingTracks() && own < ownTracks.size())
				mixers |= trackBit(ownTracks[own]);
			// A dub can hold both kinds of track: with the stream on track 0, the second dub gets
			// 0x04 for itself, and 0x05 when it is also the stream's language.
			if (language == streamLanguage)
				mixers |= trackBit(stream);
		}
		obs_source_set_audio_mixers(source, mixers);
		taken |= mixers;
	}
	// Called even when nothing is taken, since a mask of 0 is what gives the captured source its
	// tracks back.
	routeCaptured(taken);
	followDubs();
}

void StreamAudioRouter::routeCaptured(uint32_t takenTracks)
{
	OBSSourceAutoRelease wanted = takenTracks ? obs_get_source_by_name(settings.audioSource().toUtf8().constData())
						  : nullptr;
	// Also true when no source is wanted, so this covers the end of routing as well as a change to
	// another source. The old one is restored before the new one is recorded.
	if (captured.source && !obs_weak_source_references_source(captured.source, wanted))
		restoreCaptured();
	if (!wanted)
		return;
	// Recorded only on the first pass; later ones would read the mask already reduced here and
	// lose the original.
	if (!captured.source) {
		captured.source = obs_source_get_weak_source(wanted);
		captured.original = obs_source_get_audio_mixers(wanted);
		kRoutingLog.info("routing the audio tracks of '%s' (tracks 0x%02x)", obs_source_get_name(wanted),
				 captured.original);
	}
	// Computed from the original, not the current mask, so a track that is no longer taken
	// returns: 0x3f with 0x05 taken gives 0x3a, and 0x3b once only 0x04 is.
	captured.routed = captured.original & ~takenTracks;
	OBSDataAutoRelease data = obs_source_get_private_settings(wanted);
	obs_data_set_int(data, kOriginalMixersKey, captured.original);
	obs_data_set_int(data, kRoutedMixersKey, captured.routed);
	obs_source_set_audio_mixers(wanted, captured.routed);
}

void StreamAudioRouter::restoreCaptured()
{
	// Null when the source has been destroyed meanwhile; then there is nothing to restore and only
	// the record is dropped.
	OBSSourceAutoRelease source = obs_weak_source_get_source(captured.source);
	if (source) {
		const uint32_t mixers =
			restoredMixers(obs_source_get_audio_mixers(source), captured.original, captured.routed);
		obs_source_set_audio_mixers(source, mixers);
		forgetRouting(source);
		kRoutingLog.info("gave '%s' its audio tracks back (tracks 0x%02x)", obs_source_get_name(source),
				 mixers);
	}
	captured = Routed();
}

// A dub muted in the host's mixer or by the hotkey, or taken out of the
// program, gives its tracks back to the original.
void StreamAudioRouter::followDubs()
{
	// Destroying the old connections disconnects them. They are rebuilt on each pass because the
	// set of outputs may have changed.
	dubSignals.clear();
	for (const QString &language : outputs.languages()) {
		const DubbedSource *output = outputs.output(language);
		if (!output || !output->hostSource())
			continue;
		signal_handler_t *handler = obs_source_get_signal_handler(output->hostSource());
		for (const char *signal : {"mute", "activate", "deactivate"})
			dubSignals.emplace_back(handler, signal, &StreamAudioRouter::onDubChanged, this);
	}
}

// On the thread that muted or (de)activated the source: the routing follows on the user-interface thread.
void StreamAudioRouter::onDubChanged(void *param, calldata_t *)
{
	// Queued also because apply() replaces the very connection whose signal is being delivered. Qt
	// drops the call if the router is destroyed first.
	QMetaObject::invokeMethod(static_cast<StreamAudioRouter *>(param), &StreamAudioRouter::apply,
				  Qt::QueuedConnection);
}

// The collection that goes is left as the user had it; the one that comes may
// hold routing saved by an earlier run.
void StreamAudioRouter::onFrontendEvent(enum obs_frontend_event event, void *param)
{
	auto *router = static_cast<StreamAudioRouter *>(param);
	if (event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGING) {
		// The flag is set first, so that this pass takes no tracks and restores the captured
		// source while the old collection is still there.
		router->collectionChanging = true;
		router->apply();
	} else if (event == OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED) {
		router->collectionChanging = false;
		// Runs before apply(), so that a mask saved while routed is not recorded as the original.
		restoreLeftovers();
		router->apply();
	}
}

int StreamAudioRouter::streamTrack(config_t *profile)
{
	if (!profile)
		return 0;
	const char *mode = config_get_string(profile, "Output", "Mode");
	if (!mode || qstrcmp(mode, "Advanced") != 0)
		return 0;
	const int64_t index = config_get_int(profile, "AdvOut", "TrackIndex");
	// The profile counts from 1: an index of 2 becomes track 1, while 0 or 7 falls back to the
	// first track.
	return index >= 1 && index <= kTrackCount ? int(index - 1) : 0;
}

std::vector<int> StreamAudioRouter::recordingTracks(int streamTrack)
{
	std::vector<int> tracks;
	for (int track = kFirstRecordingTrack; track < kTrackCount; ++track) {
		// With the stream on track 2 the list is 1, 3, 4, 5.
		if (track != streamTrack)
			tracks.push_back(track);
	}
	return tracks;
}

int StreamAudioRouter::restoreLeftovers()
{
	int restored = 0;
	auto visit = [](void *param, obs_source_t *source) {
		OBSDataAutoRelease data = obs_source_get_private_settings(source);
		// Tests that the key is present, not its value, because 0 is a valid original mask for a
		// source that was on no track. Returning true continues the enumeration.
		if (!obs_data_has_user_value(data, kOriginalMixersKey))
			return true;
		const auto original = uint32_t(obs_data_get_int(data, kOriginalMixersKey));
		const auto routed = uint32_t(obs_data_get_int(data, kRoutedMixersKey));
		const uint32_t mixers = restoredMixers(obs_source_get_audio_mixers(source), original, routed);
		obs_source_set_audio_mixers(source, mixers);
		forgetRouting(source);
		kRoutingLog.info("gave '%s' the audio tracks an earlier run had routed back (tracks 0x%02x)",
				 obs_source_get_name(source), mixers);
		++*static_cast<int *>(param);
		return true;
	};
	obs_enum_sources(visit, &restored);
	return restored;
}
