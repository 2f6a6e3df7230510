// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_source.h"

#include <algorithm>
#include <utility>

#include <QMutexLocker>

#include <obs-module.h>

#include "captions/caption_lines.h"
#include "captions/caption_look.h"

namespace {

constexpr const char *kWidthKey = "width";
// The width the caption manager gives a new source when the canvas is unknown.
constexpr int kFallbackWidth = 1536;
constexpr float kWidthOfCanvas = 0.8f;
constexpr int kMaxSide = 8192;

const char *cs_get_name(void *)
{
	return obs_module_text("CaptionSource.Name");
}

void *cs_create(obs_data_t *settings, obs_source_t *)
{
	return new CaptionSource(settings);
}

void cs_destroy(void *data)
{
	delete static_cast<CaptionSource *>(data);
}

void cs_update(void *data, obs_data_t *settings)
{
	static_cast<CaptionSource *>(data)->update(settings);
}

void cs_get_defaults(obs_data_t *settings)
{
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	const int width = ovi.base_width ? static_cast<int>(static_cast<float>(ovi.base_width) * kWidthOfCanvas)
					 : kFallbackWidth;
	obs_data_set_default_int(settings, kWidthKey, width);
}

obs_properties_t *cs_get_properties(void *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_int(properties, kWidthKey, obs_module_text("CaptionSource.Width"), 1, kMaxSide, 1);
	return properties;
}

void cs_video_render(void *data, gs_effect_t *)
{
	static_cast<CaptionSource *>(data)->render();
}

uint32_t cs_get_width(void *data)
{
	return static_cast<CaptionSource *>(data)->width();
}

uint32_t cs_get_height(void *data)
{
	return static_cast<CaptionSource *>(data)->height();
}

obs_source_info makeInfo()
{
	obs_source_info info = {};
	info.id = CaptionSource::kTypeId;
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_CUSTOM_DRAW;
	info.get_name = cs_get_name;
	info.create = cs_create;
	info.destroy = cs_destroy;
	info.update = cs_update;
	info.get_defaults = cs_get_defaults;
	info.get_properties = cs_get_properties;
	info.video_render = cs_video_render;
	info.get_width = cs_get_width;
	info.get_height = cs_get_height;
	info.icon_type = OBS_ICON_TYPE_TEXT;
	return info;
}

uint32_t sideOf(obs_data_t *settings, const char *key)
{
	// Clamped before narrowing: -5 becomes 0 rather than a huge unsigned value, and 10000 becomes
	// 8192. A side of 0 paints nothing.
	return static_cast<uint32_t>(std::clamp<long long>(obs_data_get_int(settings, key), 0, kMaxSide));
}

}

const obs_source_info *CaptionSource::info()
{
	static const obs_source_info info = makeInfo();
	return &info;
}

CaptionSource::CaptionSource(obs_data_t *settings) : worker(CaptionPaintWorker::acquire())
{
	update(settings);
}

CaptionSource::~CaptionSource()
{
	// Comes before any member is destroyed, as a paint in progress still uses them. That paint may
	// need the graphics context to finish, so the caller must not hold it here.
	worker->forget(this);
}

// Only the reading of the settings happens here, on the host's video thread.
// The source is as tall as a box of its set lines, so that a stack of caption
// languages takes no more room than their captions.
void CaptionSource::update(obs_data_t *settings)
{
	const uint32_t width = sideOf(settings, kWidthKey);
	CaptionLook look = CaptionLook::fromSettings(settings);
	const auto height = static_cast<uint32_t>(std::min(CaptionLines::boxHeight(look), kMaxSide));
	{
		QMutexLocker locker(&requestLock);
		request = {std::move(look), QSize(int(width), int(height)), requested.load() + 1};
		requested = request.number;
	}
	width_ = width;
	height_ = height;
	worker->schedule(this);
}

// The image goes into the texture at once: the copy takes a software OpenGL
// device a few tenths of a millisecond, which the video thread is spared.
void CaptionSource::paintLatest(CaptionPainter &painter)
{
	Request latest;
	{
		QMutexLocker locker(&requestLock);
		latest = request;
	}
	// If request 5 arrives after the worker dequeued the source for 4 but before the copy above,
	// this call paints 5, and the entry queued for 5 then ends here.
	if (latest.number == painted)
		return;
	painted = latest.number;
	const PaintedCaption caption = painter.paint(latest.look, latest.size);
	obs_enter_graphics();
	texture.upload(caption);
	obs_leave_graphics();
	// The number painted, not the latest requested: an update during the paint keeps isShown()
	// false until its own turn.
	shown = latest.number;
}

// In the graphics context.
void CaptionSource::render() const
{
	texture.render();
}
