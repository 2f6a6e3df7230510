// SPDX-License-Identifier: GPL-2.0-or-later
// The speech queue and its clip markers (controller's thread), and the block
// path (host audio thread): what speech a block takes, the ducking ramp of the
// original and the mix.
#include "audio/dubbed_source.h"

#include <algorithm>
#include <cstring>

#include "audio/block_loop.h"
#include "common/constants.h"

namespace {

constexpr float kPcmScale = 32768.0f;
// Playback of a clip waits until this much of it is queued, or its end mark has come.
constexpr uint32_t kPrebufferMs = 800;
// The original covers the distance between full level and the ducking level
// in these times: down while speech starts, up after it ends.
constexpr double kDuckSeconds = 0.15;
constexpr double kReturnSeconds = 0.3;
constexpr float kMinGainStep = 1e-8f;
// Fades to and from a muted original cover at least this distance per ramp
// time, so that they still finish when the ducking level is at or near 1.
constexpr float kMinMuteSpan = 0.2f;

// Scratch of the block path, per host audio thread; grows only.
thread_local std::vector<float> out_left;
thread_local std::vector<float> out_right;
thread_local std::vector<float> tts_mix_buf;

void reserveScratch(std::vector<float> &buffer, size_t frames)
{
	if (buffer.size() < frames)
		buffer.resize(frames);
}

// An interpolated speech sample, which lies between two 16-bit samples.
int16_t nearestSample(float value)
{
	return static_cast<int16_t>(value < 0.0f ? value - 0.5f : value + 0.5f);
}

// The block loops, one channel each and without aliasing, so that they
// vectorise. The speech comes at its level already.
// Speech mixed into the ramped original: out = clamp(out + speech).
PARLANTA_BLOCK_LOOP
void addSpeech(float *__restrict out, const float *__restrict speech, size_t count)
{
	for (size_t i = 0; i < count; ++i)
		out[i] = std::clamp(out[i] + speech[i], -1.0f, 1.0f);
}

// The original at a steady gain, with speech: out = clamp(in × gain + speech).
PARLANTA_BLOCK_LOOP
void scaleAndAddSpeech(const float *__restrict in, float *__restrict out, const float *__restrict speech, size_t count,
		       float gain)
{
	for (size_t i = 0; i < count; ++i)
		out[i] = std::clamp(in[i] * gain + speech[i], -1.0f, 1.0f);
}

// The original at a steady gain alone.
PARLANTA_BLOCK_LOOP
void scale(const float *__restrict in, float *__restrict out, size_t count, float gain)
{
	for (size_t i = 0; i < count; ++i)
		out[i] = in[i] * gain;
}

}

void DubbedSource::pushTtsAudio(int clipId, const short *samples, size_t count, int sourceSampleRate)
{
	resample(samples, count, sourceSampleRate);
	const size_t appended = resampled.size();
	if (appended == 0)
		return;
	// A larger ring is made and the old one freed outside the lock (declared
	// before it, so destroyed after it is released).
	std::vector<int16_t> storage = ring.makeStorage(queuedSamples() + appended);
	std::lock_guard<std::mutex> lock(mutex);
	if (!storage.empty())
		storage = ring.adopt(std::move(storage));
	countIntoMarkers(clipId, appended);
	appendToRing(resampled.data(), appended);
}

// Every clip, clip 0 included, has a marker, so that the markers always
// account for every queued sample. The service sends one clip of a language
// at a time: a new clip means the one before it has no more audio coming,
// whether or not its end mark came.
void DubbedSource::countIntoMarkers(int clipId, size_t count)
{
	if (!markers.empty() && markers.back().clipId == clipId && !markers.back().ended) {
		markers.back().samplesRemaining += count;
		return;
	}
	if (!markers.empty())
		markers.back().ended = true;
	markers.push_back({clipId, count, false, false});
}

// Linear interpolation when upsampling; input samples that produce no output
// are skipped when downsampling. The state belongs to this thread alone.
void DubbedSource::resample(const short *samples, size_t count, int sourceSampleRate)
{
	const uint32_t outRate = outputSampleRate.load(std::memory_order_relaxed);
	const double ratio = double(outRate ? outRate : Parlanta::kHostSampleRate) /
			     double(sourceSampleRate > 0 ? sourceSampleRate : Parlanta::kDefaultTtsSampleRate);
	resampled.clear();
	for (size_t i = 0; i < count; ++i) {
		const float x = float(samples[i]);
		resamplePhase += ratio;
		int k = 0;
		while (resamplePhase >= 1.0) {
			resamplePhase -= 1.0;
			++k;
		}
		for (int j = 1; j <= k; ++j)
			resampled.push_back(nearestSample(lastTtsSample + float(j) * (x - lastTtsSample) / float(k)));
		lastTtsSample = x;
	}
}

// The samples are counted into the markers already; what the bound keeps of
// them is what the markers keep.
void DubbedSource::appendToRing(const int16_t *samples, size_t count)
{
	const size_t total = ring.size() + count;
	if (total > kMaxQueuedSamples) {
		const size_t excess = total - kMaxQueuedSamples;
		dropFromMarkers(excess);
		const size_t fromRing = std::min(excess, ring.size());
		ring.drop(fromRing);
		samples += excess - fromRing;
		count -= excess - fromRing;
	}
	ring.push(samples, count);
}

// The oldest samples go first. A clip they empty goes without reports unless
// it is being heard: that one stays, empty and ended, so that its end is
// reported in the next block.
void DubbedSource::dropFromMarkers(size_t count)
{
	for (auto it = markers.begin(); it != markers.end() && count > 0;) {
		const uint64_t dropped = std::min<uint64_t>(it->samplesRemaining, count);
		it->samplesRemaining -= dropped;
		count -= size_t(dropped);
		if (it->samplesRemaining > 0)
			return;
		if (it->started) {
			it->ended = true;
			++it;
		} else {
			it = markers.erase(it);
		}
	}
}

void DubbedSource::ttsClipEnded(int clipId)
{
	std::lock_guard<std::mutex> lock(mutex);
	for (ClipMarker &marker : markers) {
		if (marker.clipId == clipId && !marker.ended) {
			marker.ended = true;
			return;
		}
	}
}

void DubbedSource::flush()
{
	std::lock_guard<std::mutex> lock(mutex);
	// A clip being heard ends here: its caption, held while it plays, must not stay.
	for (const ClipMarker &marker : markers) {
		if (marker.started && onClipEnded)
			onClipEnded(language, marker.clipId);
	}
	ring.clear();
	markers.clear();
	resamplePhase = 0.0;
	lastTtsSample = 0.0f;
	playing = false;
	// The gain belongs to the audio thread; it returns to rest at the next block.
	gainResetPending = true;
}

size_t DubbedSource::queuedSamples() const
{
	std::lock_guard<std::mutex> lock(mutex);
	return ring.size();
}

size_t DubbedSource::queuedClips() const
{
	std::lock_guard<std::mutex> lock(mutex);
	return markers.size();
}

// Moves this block's speech into mix and returns its length; mutex held.
// A clip starts at the beginning of the block in which playback starts, and
// the next clip follows a finished one in the same block without a gap.
size_t DubbedSource::takeSpeech(float *mix, size_t frames, uint32_t sampleRate, float level)
{
	// Clips that ended where their audio ran out are reported first, so that
	// the next clip pre-buffers like any other.
	while (!markers.empty() && markers.front().samplesRemaining == 0 && markers.front().ended)
		endFrontClip();
	if (!playing) {
		if (markers.empty())
			return 0;
		const ClipMarker &first = markers.front();
		if (first.samplesRemaining < uint64_t(sampleRate * kPrebufferMs / 1000) && !first.ended)
			return 0;
		playing = true;
	}
	size_t mixed = 0;
	const size_t toTake = std::min(frames, ring.size());
	const float scale = level / kPcmScale;
	while (mixed < toTake && !markers.empty()) {
		ClipMarker &marker = markers.front();
		if (!marker.started) {
			marker.started = true;
			if (onClipStarted)
				onClipStarted(language, marker.clipId);
		}
		const size_t n = size_t(std::min<uint64_t>(marker.samplesRemaining, toTake - mixed));
		ring.popScaled(mix + mixed, n, scale);
		mixed += n;
		marker.samplesRemaining -= n;
		if (marker.samplesRemaining > 0)
			continue;
		if (!marker.ended) {
			// The clip ran dry before its end mark: wait for more of it.
			playing = false;
			break;
		}
		endFrontClip();
	}
	if (finished())
		playing = false;
	return mixed;
}

void DubbedSource::endFrontClip()
{
	const ClipMarker &front = markers.front();
	if (front.started && onClipEnded)
		onClipEnded(language, front.clipId);
	markers.pop_front();
}

// Moves the gain towards its target sample by sample, writing the ramped
// original, and returns where the gain reached the target (frames at most).
size_t DubbedSource::rampOriginal(const float *left, const float *right, float *outLeft, float *outRight, size_t frames,
				  uint32_t sampleRate, bool speaking)
{
	const float duck = ducking.load(std::memory_order_relaxed);
	const bool muted = muteOriginal.load(std::memory_order_relaxed);
	const float target = muted ? 0.0f : (speaking ? duck : 1.0f);
	float gain = currentGain;
	float span = 1.0f - duck;
	if (muted || gain < duck)
		span = std::max(span, kMinMuteSpan);
	const double seconds = gain > target ? kDuckSeconds : kReturnSeconds;
	const float step = std::max(float(span / (sampleRate * seconds)), kMinGainStep);
	size_t i = 0;
	for (; i < frames && gain != target; ++i) {
		if (gain > target)
			gain = std::max(target, gain - step);
		else
			gain = std::min(target, gain + step);
		outLeft[i] = left[i] * gain;
		outRight[i] = right[i] * gain;
	}
	currentGain = gain;
	return i;
}

void DubbedSource::pushOriginalAudio(const float *left, const float *right, size_t frames, uint32_t sampleRate,
				     uint64_t timestamp)
{
	if (!source || frames == 0)
		return;
	const obs_source_audio audio = mixOriginalAudio(left, right, frames, sampleRate, timestamp);
	obs_source_output_audio(source, &audio);
}

obs_source_audio DubbedSource::mixOriginalAudio(const float *left, const float *right, size_t frames,
						uint32_t sampleRate, uint64_t timestamp)
{
	outputSampleRate.store(sampleRate, std::memory_order_relaxed);
	const float level = speechLevel_.load(std::memory_order_relaxed);
	reserveScratch(out_left, frames);
	reserveScratch(out_right, frames);
	reserveScratch(tts_mix_buf, frames);

	size_t mixed = 0;
	{
		std::lock_guard<std::mutex> lock(mutex);
		if (gainResetPending) {
			// The resting gain: a muted original stays silent through a flush.
			currentGain = muteOriginal.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
			gainResetPending = false;
		}
		mixed = takeSpeech(tts_mix_buf.data(), frames, sampleRate, level);
	}
	float *outLeft = out_left.data();
	float *outRight = out_right.data();
	const float *speech = tts_mix_buf.data();
	// Frames [0, ramped) follow the ramp; from there the gain is steady.
	const size_t ramped = rampOriginal(left, right, outLeft, outRight, frames, sampleRate, mixed > 0);
	const float gain = currentGain;
	const size_t mixedInRamp = std::min(ramped, mixed);
	addSpeech(outLeft, speech, mixedInRamp);
	addSpeech(outRight, speech, mixedInRamp);
	const size_t steadyMixed = std::max(ramped, mixed);
	scaleAndAddSpeech(left + ramped, outLeft + ramped, speech + ramped, steadyMixed - ramped, gain);
	scaleAndAddSpeech(right + ramped, outRight + ramped, speech + ramped, steadyMixed - ramped, gain);
	scale(left + steadyMixed, outLeft + steadyMixed, frames - steadyMixed, gain);
	scale(right + steadyMixed, outRight + steadyMixed, frames - steadyMixed, gain);

	// Stamped with the captured block's time, so the output stays in step with the original.
	return stereoBlock(outLeft, outRight, frames, sampleRate, timestamp);
}

obs_source_audio DubbedSource::stereoBlock(const float *left, const float *right, size_t frames, uint32_t sampleRate,
					   uint64_t timestamp)
{
	obs_source_audio audio = {};
	audio.data[0] = reinterpret_cast<const uint8_t *>(left);
	audio.data[1] = reinterpret_cast<const uint8_t *>(right);
	audio.frames = uint32_t(frames);
	audio.speakers = SPEAKERS_STEREO;
	audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
	audio.samples_per_sec = sampleRate;
	audio.timestamp = timestamp;
	return audio;
}
