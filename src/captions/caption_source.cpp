// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_source.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <QMutexLocker>

#include <obs-module.h>

#include "captions/caption_look.h"

namespace {

constexpr const char *kWidthKey = "width";
constexpr const char *kHeightKey = "height";
// The size the caption manager gives a new source when the canvas is unknown.
constexpr int kFallbackWidth = 1536;
constexpr int kDefaultHeight = 240;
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
	obs_data_set_default_int(settings, kHeightKey, kDefaultHeight);
}

obs_properties_t *cs_get_properties(void *)
{
	obs_properties_t *properties = obs_properties_create();
	obs_properties_add_int(properties, kWidthKey, obs_module_text("CaptionSource.Width"), 1, kMaxSide, 1);
	obs_properties_add_int(properties, kHeightKey, obs_module_text("CaptionSource.Height"), 1, kMaxSide, 1);
	return properties;
}

// The graphics context is not held during a tick; it is taken only when a new image waits.
void cs_video_tick(void *data, float)
{
	static_cast<CaptionSource *>(data)->uploadPending();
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
	info.video_tick = cs_video_tick;
	info.video_render = cs_video_render;
	info.get_width = cs_get_width;
	info.get_height = cs_get_height;
	info.icon_type = OBS_ICON_TYPE_TEXT;
	return info;
}

uint32_t sideOf(obs_data_t *settings, const char *key)
{
	return static_cast<uint32_t>(std::clamp<long long>(obs_data_get_int(settings, key), 0, kMaxSide));
}

}

const obs_source_info *CaptionSource::info()
{
	static const obs_source_info info = makeInfo();
	return &info;
}

CaptionSource::CaptionSource(obs_data_t *settings)
{
	update(settings);
}

CaptionSource::~CaptionSource()
{
	if (!texture)
		return;
	obs_enter_graphics();
	gs_texture_destroy(texture);
	obs_leave_graphics();
}

void CaptionSource::update(obs_data_t *settings)
{
	const uint32_t width = sideOf(settings, kWidthKey);
	const uint32_t height = sideOf(settings, kHeightKey);
	PaintedCaption caption = painter.paint(CaptionLook::fromSettings(settings), QSize(int(width), int(height)));
	{
		QMutexLocker locker(&pendingLock);
		pendingCaption = std::move(caption);
		pending = true;
	}
	width_ = width;
	height_ = height;
}

void CaptionSource::uploadPending()
{
	if (!pending.load())
		return;
	PaintedCaption caption;
	{
		QMutexLocker locker(&pendingLock);
		caption = std::exchange(pendingCaption, PaintedCaption());
		pending = false;
	}
	obs_enter_graphics();
	textureBox = !caption.image.isNull() && copyIntoTexture(caption) ? caption.box : QRect();
	obs_leave_graphics();
}

// One texture for as long as the area keeps its size, written through its
// mapping, so that a caption change allocates nothing on the graphics side;
// RGBA, which a software OpenGL device takes in a fraction of BGRA's time.
bool CaptionSource::copyIntoTexture(const PaintedCaption &caption)
{
	const QImage &image = caption.image;
	const auto width = uint32_t(image.width());
	const auto height = uint32_t(image.height());
	if (texture && (gs_texture_get_width(texture) != width || gs_texture_get_height(texture) != height)) {
		gs_texture_destroy(texture);
		texture = nullptr;
	}
	if (!texture)
		texture = gs_texture_create(width, height, GS_RGBA, 1, nullptr, GS_DYNAMIC);
	uint8_t *data = nullptr;
	uint32_t lineSize = 0;
	if (!texture || !gs_texture_map(texture, &data, &lineSize))
		return false;
	// Only the box: the rest of the texture is never drawn.
	const QRect &box = caption.box;
	for (int y = box.top(); y <= box.bottom(); ++y)
		std::memcpy(data + size_t(y) * lineSize + size_t(box.left()) * 4,
			    image.constScanLine(y) + box.left() * 4, size_t(box.width()) * 4);
	gs_texture_unmap(texture);
	return true;
}

// The image is premultiplied and blended in the host's gamma space, as a
// browser composes the page.
void CaptionSource::render() const
{
	if (!texture || textureBox.isEmpty())
		return;
	gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
	const bool previousSrgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(false);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
	gs_matrix_push();
	gs_matrix_translate3f(float(textureBox.x()), float(textureBox.y()), 0.0f);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite_subregion(texture, 0, uint32_t(textureBox.x()), uint32_t(textureBox.y()),
					 uint32_t(textureBox.width()), uint32_t(textureBox.height()));
	gs_matrix_pop();
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previousSrgb);
}
