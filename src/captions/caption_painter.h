// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include <QImage>
#include <QRect>
#include <QSize>

#include "captions/caption_look.h"

class QTextLayout;

// The drawn caption: an image of the whole area, premultiplied RGBA8888 (bytes
// R, G, B, A), transparent but for the box, which is where the image is drawn.
// A null image when nothing is shown.
struct PaintedCaption {
	QImage image;
	QRect box;
};

// Draws a caption the way the caption page shows it in a browser: a box at the
// bottom of the area, placed left, centred or right, holding the text wrapped
// at the box width, with the page's padding, rounded corners, black outline
// and soft shadow. Plain QImage and QPainter work, safe on any thread; one
// painter is used by one thread at a time.
//
// The painter keeps its images and buffers from one caption to the next, so
// that a change of caption makes nothing of the area's size anew while that
// size stays.
// A painted image still held elsewhere when the next caption is painted is
// left as it was (the painter then draws into a copy).
class CaptionPainter {
public:
	PaintedCaption paint(const CaptionLook &look, QSize size);

	// The text as shown: cut to its first code units, every kind of line
	// break (LF, CR, CRLF, FF) one break.
	static QString shownText(const QString &text);

private:
	// The text's coverage, 0 to 255 a pixel, `coverWidth` a row: what the
	// outline, the shadow and the text itself are all made of.
	void drawCoverage(const QTextLayout &layout, QSize size, QPointF origin);
	// The coverage at half size, blurred and darkened to the shadow's alpha;
	// each value twice along a row, so that its rows match the coverage's.
	void blurShadow();
	void compose(const CaptionLook &look, QRect box, QPoint textAt, QSize textSize);
	void prepareCanvas(QSize size, QRect box);

	QImage canvas;
	QRect canvasBox; // what of the canvas is not transparent
	QImage glyphs;   // the text drawn by Qt, whose alpha is the coverage
	int coverWidth = 0;
	std::vector<uint8_t> cover;
	std::vector<uint8_t> half;
	std::vector<uint8_t> rows;
	std::vector<uint8_t> shadow;
	std::vector<uint8_t> noShadow; // a row of zeros, for rows the shadow does not reach
	std::vector<uint8_t> rowInk;
	std::vector<uint8_t> rowKeep;
};
