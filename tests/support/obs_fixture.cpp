// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/obs_fixture.h"

#include <QtGlobal>

#include <X11/Xlib.h>
#include <obs.h>
#include <obs-nix-platform.h>

namespace {

// Brings libobs up once for the process and takes it down again, keeping the X display and the
// state of video in file-level variables. start() has to come before resetVideo(), and after
// stop() it can be called anew.
constexpr uint32_t kSampleRate = 48000;
constexpr uint32_t kCanvasWidth = 1920;
constexpr uint32_t kCanvasHeight = 1080;

Display *display = nullptr;
bool videoReady = false;

bool resetVideo(uint32_t width, uint32_t height)
{
	obs_video_info ovi = {};
	ovi.graphics_module = "libobs-opengl";
	ovi.fps_num = 30;
	ovi.fps_den = 1;
	ovi.base_width = width;
	ovi.base_height = height;
	ovi.output_width = width;
	ovi.output_height = height;
	ovi.output_format = VIDEO_FORMAT_NV12;
	ovi.adapter = 0;
	ovi.gpu_conversion = true;
	ovi.colorspace = VIDEO_CS_709;
	ovi.range = VIDEO_RANGE_PARTIAL;
	ovi.scale_type = OBS_SCALE_BICUBIC;
	return obs_reset_video(&ovi) == OBS_VIDEO_SUCCESS;
}

}

bool ObsFixture::start(bool withVideo)
{
	// A repeated call changes nothing, even when it asks for video and the first one did not.
	if (obs_initialized())
		return true;
	display = XOpenDisplay(nullptr);
	if (!display) {
		qWarning("ObsFixture: no X display");
		return false;
	}
	// Platform and display are set before obs_startup(), which already works with them.
	obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
	obs_set_nix_platform_display(display);
	if (!obs_startup("en-US", nullptr, nullptr))
		return false;
	obs_audio_info ai = {};
	ai.samples_per_sec = kSampleRate;
	ai.speakers = SPEAKERS_STEREO;
	if (!obs_reset_audio(&ai))
		return false;
	// Failing video does not fail the start; tests that need it ask hasVideo().
	videoReady = withVideo && resetVideo(kCanvasWidth, kCanvasHeight);
	return true;
}

void ObsFixture::stop()
{
	if (!obs_initialized())
		return;
	// libobs still uses the display while it shuts down, so the connection is closed afterwards.
	obs_shutdown();
	videoReady = false;
	if (display) {
		XCloseDisplay(display);
		display = nullptr;
	}
}

bool ObsFixture::resetVideo(uint32_t width, uint32_t height)
{
	// The :: picks the file's helper; without it the method would call itself for ever.
	videoReady = ::resetVideo(width, height);
	return videoReady;
}

bool ObsFixture::hasVideo()
{
	return videoReady;
}
