// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/tone_source.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <obs.h>
#include <util/platform.h>

namespace {

// Plays a steady stereo sine into libobs from a thread of its own. tone_create() reads the
// settings once and, when "playing" is set, starts play(), which hands over a block at each due
// time until tone_destroy() clears the flag and joins the thread. Source, frequency and amplitude
// are written before the thread starts, so only the flag has to be atomic.
constexpr double kTwoPi = 6.283185307179586;
// Multiplied before dividing to keep the precision: 480 frames at 48000 per second, for example,
// would be 10000000 ns.
constexpr uint64_t kBlockNs = uint64_t(ToneSource::kFramesPerBlock) * 1000000000ull / ToneSource::kSampleRate;

struct Tone {
	obs_source_t *source = nullptr;
	double frequency = 1000.0;
	double amplitude = 0.5;
	std::atomic<bool> running{false};
	std::thread thread;
};

void play(Tone *tone)
{
	std::vector<float> left(ToneSource::kFramesPerBlock);
	std::vector<float> right(ToneSource::kFramesPerBlock);
	const uint64_t start = os_gettime_ns();
	uint64_t frame = 0;
	for (uint64_t block = 0; tone->running; ++block) {
		// Counted from the start and not from the last wake-up, so that late wake-ups do not add
		// up.
		const uint64_t due = start + block * kBlockNs;
		os_sleepto_ns(due);
		for (int i = 0; i < ToneSource::kFramesPerBlock; ++i, ++frame) {
			// The frame count runs on from block to block, which keeps the sine free of jumps at
			// the borders.
			const double t = double(frame) / ToneSource::kSampleRate;
			left[i] = right[i] =
				static_cast<float>(tone->amplitude * std::sin(kTwoPi * tone->frequency * t));
		}
		obs_source_audio audio = {};
		audio.data[0] = reinterpret_cast<const uint8_t *>(left.data());
		audio.data[1] = reinterpret_cast<const uint8_t *>(right.data());
		audio.frames = ToneSource::kFramesPerBlock;
		audio.speakers = SPEAKERS_STEREO;
		audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
		audio.samples_per_sec = ToneSource::kSampleRate;
		// The planned time, not the actual one, so that timestamps stay exactly one block apart.
		audio.timestamp = due;
		obs_source_output_audio(tone->source, &audio);
	}
}

void *tone_create(obs_data_t *settings, obs_source_t *source)
{
	auto *tone = new Tone;
	tone->source = source;
	tone->frequency = obs_data_get_double(settings, "frequency");
	tone->amplitude = obs_data_get_double(settings, "amplitude");
	if (obs_data_get_bool(settings, "playing")) {
		// Set before the thread starts, or play() could find it false and return at once.
		tone->running = true;
		tone->thread = std::thread(play, tone);
	}
	return tone;
}

void tone_destroy(void *data)
{
	auto *tone = static_cast<Tone *>(data);
	// The order matters: clearing the flag lets the loop end, joining waits out a sleep or block
	// under way, and only then may the Tone be freed. A tone that never played has no thread to
	// join.
	tone->running = false;
	if (tone->thread.joinable())
		tone->thread.join();
	delete tone;
}

void tone_defaults(obs_data_t *settings)
{
	// These apply to settings a test leaves out, so a bare source plays 1000 Hz at half of full
	// scale.
	obs_data_set_default_double(settings, "frequency", 1000.0);
	obs_data_set_default_double(settings, "amplitude", 0.5);
	obs_data_set_default_bool(settings, "playing", true);
}

const char *tone_name(void *)
{
	return "Test tone";
}

}

void ToneSource::registerType()
{
	obs_source_info info = {};
	info.id = kTypeId;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_AUDIO;
	info.get_name = tone_name;
	info.create = tone_create;
	info.destroy = tone_destroy;
	info.get_defaults = tone_defaults;
	obs_register_source(&info);
}
