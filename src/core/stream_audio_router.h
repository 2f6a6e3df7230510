// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include <QObject>

#include <obs-frontend-api.h>
#include <obs.hpp>
#include <util/config-file.h>

class AudioFanOut;
class Settings;

// Which of the host's audio tracks carry the captured source and the dubbed
// outputs. A dubbed output carries the ducked original as well as the speech,
// so a track that holds both would play the original twice:
//  - while a session runs and a dub is chosen for the stream, the captured
//    source leaves the stream's track and that dub takes its place;
//  - with "each dub on its own recording track", dub i (in the order of the
//    dubbing languages) takes the i-th of tracks 2 to 6 other than the
//    stream's, and the captured source leaves those tracks as well;
//  - a dub takes no track while it is muted or not in the program (where the
//    host would not mix it), so the original stays where it was;
//  - outside a session the captured source has its tracks back as they were,
//    and the dubs are on none.
// While the captured source is routed, its tracks as they were and as they
// were set are kept in its private settings, which the host saves with the
// scene collection: a start after a crash, or after the host saved the
// collection before telling plug-ins it quits, puts them back, and so does
// loading a collection saved while routed. While the host changes the scene
// collection nothing is routed.
//
// User-interface thread only; the dubs' mute and activation signals are posted to it.
class StreamAudioRouter : public QObject {
	Q_OBJECT

public:
	// Private settings of a routed captured source.
	static constexpr const char *kOriginalMixersKey = "parlanta_original_mixers";
	static constexpr const char *kRoutedMixersKey = "parlanta_routed_mixers";
	// The host's audio tracks, 0-based.
	static constexpr int kTrackCount = 6;

	// Puts back any source an earlier run left routed, then follows the settings.
	StreamAudioRouter(Settings &settings, AudioFanOut &outputs, QObject *parent = nullptr);
	// Gives the captured source its tracks back and takes the dubs off theirs.
	~StreamAudioRouter() override;

	void setSessionActive(bool active);
	// Applies the settings to the tracks; after a change of the outputs too.
	void apply();

	// The track (0-based) the streaming output's encoder takes: "AdvOut"
	// "TrackIndex" in the advanced output mode, the first in the simple mode
	// and without a profile.
	static int streamTrack(config_t *profile);
	// The tracks a dub may have for itself, in order: 2 to 6 without the stream's.
	static std::vector<int> recordingTracks(int streamTrack);
	// Gives every source that carries routing from an earlier run its tracks back; returns how many.
	static int restoreLeftovers();

private:
	struct Routed {
		OBSWeakSourceAutoRelease source;
		uint32_t original = 0;
		uint32_t routed = 0;
	};

	void routeCaptured(uint32_t takenTracks);
	void restoreCaptured();
	void followDubs();
	static void onDubChanged(void *param, calldata_t *data);
	static void onFrontendEvent(enum obs_frontend_event event, void *param);

	Settings &settings;
	AudioFanOut &outputs;
	bool sessionActive = false;
	bool collectionChanging = false;
	Routed captured;
	std::vector<OBSSignal> dubSignals;
};
