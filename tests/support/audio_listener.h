// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>
#include <vector>

#include <QMutex>

#include <obs.h>

// Hears a host source as the host's mix would: an audio capture callback on
// it records the left and right channels of every block the source emits.
class AudioListener {
public:
	explicit AudioListener(obs_source_t *source);
	~AudioListener();

	AudioListener(const AudioListener &) = delete;
	AudioListener &operator=(const AudioListener &) = delete;

	std::vector<float> left() const;
	std::vector<float> right() const;
	size_t frames() const;
	size_t blocks() const;
	void clear();

private:
	static void callback(void *param, obs_source_t *source, const audio_data *audio, bool muted);

	obs_source_t *source;
	mutable QMutex mutex;
	std::vector<float> leftSamples;
	std::vector<float> rightSamples;
	size_t blockCount = 0;
};
