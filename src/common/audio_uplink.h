// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>

// Where the captured audio goes on its way to the service: the session's
// uplink queue, as 16 kHz mono 16-bit samples. The audio fan-out calls it on
// the host's audio thread, inside the capture callback, so an implementation
// must return at once: no lock, no allocation, no logging, no wait.
class AudioUplink {
public:
	virtual ~AudioUplink() = default;

	virtual void enqueueAudio(const short *samples, size_t count) = 0;
};
