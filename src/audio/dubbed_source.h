// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <obs.hpp>

#include "audio/speech_ring.h"
#include "common/constants.h"

// The host source type "parlanta_dubbed_source": an audio-only input with no
// behaviour of its own; its DubbedSource pushes the audio into it.
const obs_source_info *dubbed_source_info();

// One language's dubbed output: a host source that re-emits the captured audio
// block by block, ducked while a speech clip plays, with the speech mixed in.
// Speech arrives in chunks at the service's rate, is resampled to the host's
// rate and queued as 16-bit samples, in a ring that grows with what is queued
// (at most kMaxQueuedSamples, the oldest dropped); markers say
// which clip each queued run of samples belongs to, so that the start and the
// end of every clip can be reported while it is heard.
//
// Threads:
//  - the controller's (user-interface) thread constructs and destroys the
//    object, and calls pushTtsAudio, ttsClipEnded, flush and the level setters;
//    it alone touches the resampler state (resamplePhase, lastTtsSample,
//    resampled) and the ring's capacity, so resampling and the ring's growth
//    run outside the lock;
//  - the host's audio thread calls pushOriginalAudio; it alone touches
//    currentGain and its thread-local scratch (flush asks for the gain's reset
//    through gainResetPending);
//  - mutex guards the speech ring, markers,
//    playing and gainResetPending; the clip callbacks run with it held, on the
//    audio thread (and a flush's clip end on the controller's);
//  - duckingLevel, speechLevel, muteOriginal and outputSampleRate are atomics
//    read without the lock.
// The audio fan-out keeps the object alive while an audio thread uses it (its
// lock is held shared around every call).
class DubbedSource {
public:
	// Ten seconds at the host's rate.
	static constexpr size_t kMaxQueuedSamples = 480000;

	using ClipCallback = std::function<void(const std::string &language, int clipId)>;

	// The clips in the queue, in queue order: the first marker's
	// samplesRemaining samples come first, then the next marker's; together
	// they count every queued sample. Every marker but the last is ended.
	struct ClipMarker {
		int32_t clipId = 0;
		uint64_t samplesRemaining = 0;
		bool started = false;
		bool ended = false; // no more audio comes: its end mark, or a later clip, has arrived
	};

	DubbedSource(const std::string &language, const std::string &displayName);
	~DubbedSource();

	DubbedSource(const DubbedSource &) = delete;
	DubbedSource &operator=(const DubbedSource &) = delete;

	// Host audio thread: one captured block in, one mixed block out to the host.
	void pushOriginalAudio(const float *left, const float *right, size_t frames, uint32_t sampleRate,
			       uint64_t timestamp);
	// The same block's mix without handing it to the host: the block points
	// into this thread's scratch, valid until its next call. frames > 0.
	obs_source_audio mixOriginalAudio(const float *left, const float *right, size_t frames, uint32_t sampleRate,
					  uint64_t timestamp);
	// A planar stereo float block as an output hands it to the host.
	static obs_source_audio stereoBlock(const float *left, const float *right, size_t frames, uint32_t sampleRate,
					    uint64_t timestamp);

	// Controller's thread: a non-empty chunk of 16-bit speech, and a clip's end mark.
	void pushTtsAudio(int clipId, const short *samples, size_t count, int sourceSampleRate);
	void ttsClipEnded(int clipId);
	// Forgets all queued speech and returns to the resting gain (none while
	// the original is muted); a clip being heard is reported ended. Also on
	// destruction.
	void flush();

	// Clamped to 0..1; NaN gives 1.
	void setDuckingLevel(float level);
	void setSpeechLevel(float level);
	float duckingLevel() const { return ducking.load(std::memory_order_relaxed); }
	float speechLevel() const { return speechLevel_.load(std::memory_order_relaxed); }

	const std::string &sourceName() const { return name; }
	obs_source_t *hostSource() const { return source; }
	// Speech samples queued, and clips known; for diagnostics and tests.
	size_t queuedSamples() const;
	size_t queuedClips() const;

	std::atomic<bool> muteOriginal{false};
	// Called on the host's audio thread with mutex held (the end also by
	// flush, on the controller's thread): they must return at once and must
	// not call back into this object.
	ClipCallback onClipStarted;
	ClipCallback onClipEnded;

private:
	void resample(const short *samples, size_t count, int sourceSampleRate);
	void countIntoMarkers(int clipId, size_t count);
	void appendToRing(const int16_t *samples, size_t count);
	void dropFromMarkers(size_t count);
	void endFrontClip();
	bool finished() const { return markers.empty() && ring.size() == 0; }
	size_t takeSpeech(float *mix, size_t frames, uint32_t sampleRate, float level);
	size_t rampOriginal(const float *left, const float *right, float *outLeft, float *outRight, size_t frames,
			    uint32_t sampleRate, bool speaking);

	const std::string language;
	const std::string name;
	OBSSourceAutoRelease source;

	mutable std::mutex mutex;
	SpeechRing ring{kMaxQueuedSamples};
	bool playing = false;
	bool gainResetPending = false;
	std::deque<ClipMarker> markers;

	double resamplePhase = 0.0;
	float lastTtsSample = 0.0f;
	std::vector<int16_t> resampled;

	std::atomic<float> ducking{Parlanta::kDefaultDuckingLevel};
	std::atomic<float> speechLevel_{Parlanta::kDefaultSpeechLevel};
	float currentGain = 1.0f;
	std::atomic<uint32_t> outputSampleRate;
};
