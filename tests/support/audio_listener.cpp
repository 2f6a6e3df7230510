// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/audio_listener.h"

#include <QMutexLocker>

// Copies what a source emits into two growing sample lists, one per channel. libobs calls the
// static callback from its own audio thread while a test reads from another, so the mutex guards
// both lists and the block count. The getters hand out copies, which stay steady while audio keeps
// arriving.
AudioListener::AudioListener(obs_source_t *source) : source(obs_source_get_ref(source))
{
	obs_source_add_audio_capture_callback(this->source, callback, this);
}

AudioListener::~AudioListener()
{
	// libobs holds a raw pointer to this object, so the callback goes before the lists are
	// destroyed and while the source is still referenced.
	obs_source_remove_audio_capture_callback(source, callback, this);
	obs_source_release(source);
}

void AudioListener::callback(void *param, obs_source_t *, const audio_data *audio, bool)
{
	auto *listener = static_cast<AudioListener *>(param);
	const auto *left = reinterpret_cast<const float *>(audio->data[0]);
	// A mono block has no second plane; its samples go to both lists, which keeps them equally
	// long and lets frames() count the left one alone.
	const auto *right = audio->data[1] ? reinterpret_cast<const float *>(audio->data[1]) : left;
	QMutexLocker lock(&listener->mutex);
	listener->leftSamples.insert(listener->leftSamples.end(), left, left + audio->frames);
	listener->rightSamples.insert(listener->rightSamples.end(), right, right + audio->frames);
	++listener->blockCount;
}

std::vector<float> AudioListener::left() const
{
	QMutexLocker lock(&mutex);
	return leftSamples;
}

std::vector<float> AudioListener::right() const
{
	QMutexLocker lock(&mutex);
	return rightSamples;
}

size_t AudioListener::frames() const
{
	QMutexLocker lock(&mutex);
	return leftSamples.size();
}

size_t AudioListener::blocks() const
{
	QMutexLocker lock(&mutex);
	return blockCount;
}

void AudioListener::clear()
{
	QMutexLocker lock(&mutex);
	leftSamples.clear();
	rightSamples.clear();
	blockCount = 0;
}
