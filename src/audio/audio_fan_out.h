// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <obs.h>

#include "common/constants.h"

class AudioCapture;
class AudioUplink;
class DubbedSource;

// The road of the captured audio: the capture of one host source, whose
// callback converts each block for the service and queues it on the uplink,
// and hands the block as it is to every dubbed output (one per language), at
// whatever rate the host runs. Speech for an output, its flushes and its
// levels come in here too, and its clip reports go out as signals.
//
// Threads:
//  - the user-interface thread constructs and destroys the object and calls
//    every member function except captureCallback; it alone writes capture
//    and reads and writes levels; the signals are emitted there, from calls
//    the outputs post back;
//  - the host's audio thread runs captureCallback, which reads capture,
//    uplink and outputs while holding lock shared for the whole block;
//  - lock is taken exclusively only where outputs are added or removed, where
//    the uplink is set, and once when a capture is released (so that no
//    callback still uses it); the user-interface thread hands speech, flushes
//    and levels to the outputs under it held shared;
//  - each output guards its queue with a mutex of its own, always taken after
//    lock, and runs its clip callbacks under it: they only post.
// Beyond the outputs' mutexes and one queued event per clip start and end,
// nothing on the audio thread's path allocates, logs or takes a lock.
class AudioFanOut : public QObject {
	Q_OBJECT

public:
	explicit AudioFanOut(QObject *parent = nullptr);
	~AudioFanOut() override;

	// The uplink every converted block is queued on, or null for none. It must
	// stay alive until it is replaced here.
	void setUplink(AudioUplink *sink);

	// Starts capturing the source, replacing any capture before; stop() ends it,
	// waiting for a callback still running.
	void start(obs_source_t *source);
	void stop();
	bool capturing() const { return capture.load(std::memory_order_acquire) != nullptr; }
	// Whether the captured source is still in the host, neither destroyed nor
	// removed; false without a capture.
	bool sourceExists() const;

	// The outputs become exactly these languages (code to display name): the
	// others are removed, the missing ones made with the current levels, the
	// rest left as they are. clearOutputs() removes all.
	void setOutputs(const QMap<QString, QString> &languages);
	void clearOutputs();
	QStringList languages() const;
	// The output of a language, or null; for inspection on the user-interface thread.
	DubbedSource *output(const QString &language) const;

	// Adds each output's source to the scene where the scene has never held
	// it (the user may have taken it out), so that its speech is mixed into
	// what the scene's viewers hear. An output whose source the host removed
	// is made anew first.
	void placeInScene(obs_scene_t *scene);
	// Kept for outputs made later; the outputs clamp them.
	void setLevels(float ducking, float speechLevel, bool muteOriginal);
	// Forgets the queued speech of every output.
	void flush();
	// A chunk of 16-bit speech for a language's output; an empty one is the
	// clip's end mark. Chunks for a language without an output are dropped.
	void pushSpeech(const QString &language, int clipId, const QByteArray &pcm, int sampleRate);

	// The host's capture callback; param is the fan-out.
	static void captureCallback(void *param, obs_source_t *source, const audio_data *audio, bool muted);

signals:
	// A clip of a language's speech began or ended being heard.
	void clipStarted(const QString &language, int clipId);
	void clipEnded(const QString &language, int clipId);
	// Outputs were made, for new languages or anew over sources the host
	// removed: their host sources have the host's default tracks, all of them.
	void outputsMade();
	// Outputs are about to go, and with them perhaps the last reference to
	// their host sources: whoever is connected to a source's signals lets go
	// of them now, as the host frees a source's signal handler with it.
	void outputsRemoving();

private:
	struct Levels {
		float ducking = Parlanta::kDefaultDuckingLevel;
		float speechLevel = Parlanta::kDefaultSpeechLevel;
		bool muteOriginal = false;
	};

	void distribute(const audio_data &audio);
	std::unique_ptr<DubbedSource> makeOutput(const QString &language, const QString &displayName);
	// Whether an output was made anew.
	bool remakeRemovedOutputs();
	void applyLevels(DubbedSource &target) const;

	std::atomic<AudioCapture *> capture{nullptr};
	AudioUplink *uplink = nullptr;
	// The C library's reader-writer lock rather than Qt's: ThreadSanitizer
	// sees its order, so the tool checks the rules above.
	mutable std::shared_mutex lock;
	std::map<QString, std::unique_ptr<DubbedSource>> outputs;
	QMap<QString, QString> displayNames; // of the outputs' languages
	Levels levels;
};
