// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_texture.h"

#include <cstdint>
#include <cstring>
#include <vector>

CaptionTexture::~CaptionTexture()
{
	if (!texture)
		return;
	obs_enter_graphics();
	release();
	obs_leave_graphics();
}

void CaptionTexture::release()
{
	gs_texture_destroy(texture);
	texture = nullptr;
}

// RGBA, which a software OpenGL device takes in a fraction of BGRA's time.
void CaptionTexture::upload(const PaintedCaption &caption)
{
	release();
	const QRect &box = caption.box;
	if (caption.image.isNull() || box.isEmpty())
		return;
	const size_t rowBytes = size_t(box.width()) * 4;
	const uint8_t *first = caption.image.constScanLine(box.top()) + size_t(box.left()) * 4;
	// The texture takes rows one after the other: a box narrower than the
	// area is gathered first.
	std::vector<uint8_t> gathered;
	if (size_t(caption.image.bytesPerLine()) != rowBytes) {
		gathered.resize(rowBytes * size_t(box.height()));
		for (int y = 0; y < box.height(); ++y)
			std::memcpy(gathered.data() + size_t(y) * rowBytes,
				    first + size_t(y) * size_t(caption.image.bytesPerLine()), rowBytes);
		first = gathered.data();
	}
	texture = gs_texture_create(uint32_t(box.width()), uint32_t(box.height()), GS_RGBA, 1, &first, 0);
	at = box.topLeft();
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
	gs_matrix_translate3f(float(at.x()), float(at.y()), 0.0f);
	while (gs_effect_loop(effect, "Draw"))
		gs_draw_sprite(texture, 0, 0, 0);
	gs_matrix_pop();
	gs_blend_state_pop();
	gs_enable_framebuffer_srgb(previousSrgb);
}
