// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>

#include "captions/caption_look.h"

// Draws a caption the way the caption page shows it in a browser: a box at the
// bottom of the area, placed left, centred or right, holding the text wrapped
// at the box width, with the page's padding, rounded corners, black outline
// and soft shadow. Plain QImage and QPainter work, safe on any thread.
// The drawn caption box: premultiplied ARGB32 (bytes B, G, R, A), and where
// its top left corner sits in the area. A null image when nothing is shown.
struct PaintedCaption {
	QImage image;
	QPoint position;
};

class CaptionPainter {
public:
	// Only the box is painted: the rest of the area stays transparent.
	static PaintedCaption paint(const CaptionLook &look, QSize size);

	// The text as shown: cut to its first code units, every kind of line
	// break (LF, CR, CRLF, FF) one break.
	static QString shownText(const QString &text);
};
