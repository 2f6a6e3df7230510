// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstddef>

// Tells speech from pauses in 20 ms frames of 16 kHz audio by their energy
// against a noise floor that follows the room: it sinks at once to a quieter
// pause and rises slowly under steady noise, so that a fan or a hum becomes
// the floor instead of speech. Speech starts after two loud frames in a row
// and ends after a hang-over of quiet frames, long enough to bridge the gaps
// between words and short enough that a sentence's end is known within a few
// hundred milliseconds.
class VoiceActivity {
public:
	static constexpr int kFrameSamples = 320;

	enum class Change { None, SpeechStarted, SpeechEnded };

	// One frame of kFrameSamples samples.
	Change process(const short *frame);
	bool inSpeech() const { return speaking; }
	void reset();

private:
	double floorDb = kStartFloorDb;
	bool speaking = false;
	int loudRun = 0;
	int quietRun = 0;

	static constexpr double kStartFloorDb = -60.0;
};
