// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include <obs.h>

#include "common/ws_state.h"

class AudioFanOut;
class CaptionManager;
class Settings;
class WordFilter;

// The plug-in's sources in the host, kept in step with the settings and the
// program scene: the capture on the chosen source, one dubbed output per
// dubbing language other than the spoken one, one caption source per caption
// language, and the outputs' place in the program scene. It exists from the
// parts' start until their shutdown, as the outputs do: each holds a host
// source, which must not be made before the host is up nor outlive its end.
//
// User-interface thread.
class HostSources : public QObject {
	Q_OBJECT

public:
	HostSources(Settings &settings, AudioFanOut &audio, CaptionManager &captions, const WordFilter &wordFilter,
		    QObject *parent = nullptr);

	// The capture on the source the settings name, none where they name none.
	void attachAudioCapture();
	void detachAudioCapture();
	void updateDubbedSources();
	void applyDubbedLevels();
	void updateCaptionSources();
	// A session that connects puts the outputs into the program scene.
	void onSessionState(WsState state);
	// After a scene switch or a new scene collection: a captured source the
	// host removed is looked up again by name, and while a session runs the
	// outputs follow into the program scene.
	void followProgramScene();
	// A switch of scene collection, and the host's quitting: the collection's
	// sources are given back at its cleanup and made anew once another has loaded.
	void releaseCollectionSources();
	void remakeCollectionSources();

	// Shows the text as a caption in every caption language (the dock's style
	// preview), with the streamer's filtered words; refused while a session
	// runs, since the caption sources are on air then.
	void previewCaptionText(const QString &text);
	// False where the host has no browser source and the captions are drawn
	// by the plug-in's own caption source.
	bool browserSourceAvailable() const;

private:
	void placeInProgramScene();

	Settings &settings;
	AudioFanOut &audio;
	CaptionManager &captions;
	const WordFilter &wordFilter;
	bool sessionRunning = false;
	// From the host's cleanup of a scene collection until the next one has loaded.
	bool collectionCleared = false;
	// The source the capture was attached to, named when it is detached.
	QString capturedSource;
};
