// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_texture.h"

#include <cstdint>
#include <cstring>

CaptionTexture::~CaptionTexture()
{
	if (!texture)
		return;
	obs_enter_graphics();
	gs_texture_destroy(texture);
	obs_leave_graphics();
}

void CaptionTexture::upload(const PaintedCaption &caption)
{
	box = !caption.image.isNull() && copyIntoTexture(caption) ? caption.box : QRect();
}

// Written through its mapping, so that a caption change allocates nothing on
// the graphics side; RGBA, which a software OpenGL device takes in a fraction
// of BGRA's time.
bool CaptionTexture::copyIntoTexture(const PaintedCaption &caption)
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
	const QRect &drawn = caption.box;
	for (int y = drawn.top(); y <= drawn.bottom(); ++y)
		std::memcpy(data + size_t(y) * lineSize + size_t(drawn.left()) * 4,
			    image.constScanLine(y) + drawn.left() * 4, size_t(drawn.width()) * 4);
	gs_texture_unmap(texture);
	return true;
}

// The image is premultiplied and blended in the host's gamma space, as a
// browser composes the page.
void CaptionTexture::render() const
{
	if (isBlank())
		return;
	gs_effect_t *effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
	const bool previousSrgb = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(false);
	gs_blend_state_push();
	gs_blend_function(GS_BLEND_ONE, GS_BLEND_INVSRCALPHA);
	gs_effect_set_texture(gs_effect_get_param_by_name(effect, "image"), texture);
	gs_matrix_push();
	gs_matrix_translate3f(float(box.x()), float(box.y()), 0.0f);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite_subregion(texture, 0, uint32_t(box.x()), uint32_t(box.y()), uint32_t(box.width()),
					 uint32_t(box.height()));
	gs_matrix_pop();
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previousSrgb);
}
