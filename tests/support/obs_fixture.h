#pragma once

// Headless libobs for tests, on the X display that tools/run-session.sh gives
// every test: X11 EGL platform, 48 kHz stereo audio and, where the display's
// OpenGL allows it, 1920x1080 video.
class ObsFixture {
public:
	static bool start(bool withVideo = true);
	static void stop();
	static bool hasVideo();
};
