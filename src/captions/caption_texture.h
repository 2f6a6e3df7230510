// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QRect>

#include <obs.h>

#include "captions/caption_painter.h"

// A painted caption on the GPU: one texture for as long as the area keeps its
// size, of which only the caption's box is written and drawn. Used in the
// graphics context only.
class CaptionTexture {
public:
	CaptionTexture() = default;
	~CaptionTexture(); // enters the graphics context when it holds a texture
	CaptionTexture(const CaptionTexture &) = delete;
	CaptionTexture &operator=(const CaptionTexture &) = delete;

	// A null image blanks the caption and keeps the texture for the next.
	void upload(const PaintedCaption &caption);
	// Draws nothing at all while the caption is blank.
	void render() const;
	bool isBlank() const { return !texture || box.isEmpty(); }

private:
	bool copyIntoTexture(const PaintedCaption &caption);

	gs_texture_t *texture = nullptr;
	QRect box; // the part of the texture drawn; empty: nothing
};
