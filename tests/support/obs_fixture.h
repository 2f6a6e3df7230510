// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

// Headless libobs for tests, on the X display that tools/run-session.sh gives
// every test: X11 EGL platform, 48 kHz stereo audio and, where the display's
// OpenGL allows it, 1920x1080 video.
class ObsFixture {
public:
	static bool start(bool withVideo = true);
	static void stop();
	static bool hasVideo();
	// Starts or resets video with another canvas size (for code that follows the canvas).
	static bool resetVideo(uint32_t width, uint32_t height);
};
