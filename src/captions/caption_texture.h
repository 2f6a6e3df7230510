// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QRect>

#include <obs.h>

#include "captions/caption_painter.h"

// A painted caption on the GPU: a texture of the caption's box alone, made
// anew for each caption, and none while the caption is blank, so that a
// source holds no more than what it shows (one copy: the texture is written
// once, when it is made). Used in the graphics context only.
class CaptionTexture {
public:
	CaptionTexture() = default;
	~CaptionTexture(); // enters the graphics context when it holds a texture
	CaptionTexture(const CaptionTexture &) = delete;
	CaptionTexture &operator=(const CaptionTexture &) = delete;

	// A null image blanks the caption.
	void upload(const PaintedCaption &caption);
	// Draws nothing at all while the caption is blank.
	void render() const;
	bool isBlank() const { return !texture; }

private:
	void release();

	gs_texture_t *texture = nullptr;
	QPoint at; // where the box lies in the area
};
