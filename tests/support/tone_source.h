// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// A host audio source type for tests, registered with libobs: like a capture
// device, it plays from a thread of its own, in 1024-frame stereo float
// blocks at 48 kHz paced in real time, a sine of the "frequency" (Hz) and
// "amplitude" settings. With "playing" false it outputs nothing.
class ToneSource {
public:
	static constexpr const char *kTypeId = "parlanta_test_tone";
	static constexpr int kFramesPerBlock = 1024;
	static constexpr int kSampleRate = 48000;

	static void registerType();
};
