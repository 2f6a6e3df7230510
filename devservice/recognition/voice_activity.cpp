// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/voice_activity.h"

#include <algorithm>
#include <cmath>

namespace {

// Speech stands this far above the floor, and above a level no voice is quieter than.
constexpr double kAboveFloorDb = 10.0;
constexpr double kQuietestSpeechDb = -50.0;
// The floor never sinks below this (digital silence would make any hiss speech).
constexpr double kLowestFloorDb = -70.0;
// Per frame: how far the floor rises towards a louder frame, outside and inside speech.
constexpr double kFloorRise = 0.01;
constexpr double kFloorRiseInSpeech = 0.001;
constexpr int kOnsetFrames = 2;
// 20 ms frames: 350 ms of quiet ends speech.
constexpr int kHangoverFrames = 18;
constexpr double kFullScale = 32768.0;

double levelDb(const short *frame)
{
	double energy = 0.0;
	for (int i = 0; i < VoiceActivity::kFrameSamples; ++i)
		energy += double(frame[i]) * frame[i];
	energy /= VoiceActivity::kFrameSamples * kFullScale * kFullScale;
	return 10.0 * std::log10(energy + 1e-12);
}

}

VoiceActivity::Change VoiceActivity::process(const short *frame)
{
	const double level = levelDb(frame);
	const bool loud = level > floorDb + kAboveFloorDb && level > kQuietestSpeechDb;
	if (level < floorDb)
		floorDb = std::max(level, kLowestFloorDb);
	else
		floorDb += (level - floorDb) * (speaking ? kFloorRiseInSpeech : kFloorRise);
	loudRun = loud ? loudRun + 1 : 0;
	quietRun = loud ? 0 : quietRun + 1;
	if (!speaking && loudRun >= kOnsetFrames) {
		speaking = true;
		return Change::SpeechStarted;
	}
	if (speaking && quietRun >= kHangoverFrames) {
		speaking = false;
		return Change::SpeechEnded;
	}
	return Change::None;
}

void VoiceActivity::reset()
{
	floorDb = kStartFloorDb;
	speaking = false;
	loudRun = 0;
	quietRun = 0;
}
