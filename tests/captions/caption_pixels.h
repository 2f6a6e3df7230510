// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QColor>
#include <QImage>
#include <QList>
#include <QString>

// Reading a drawn caption off its pixels, for the page in a browser and the
// plug-in's own caption source alike.
namespace CaptionPixels {

// The bounds of everything drawn: the rest of the image is transparent.
struct Box {
	int left = 0;
	int top = 0;
	int right = -1;
	int bottom = -1;

	bool isEmpty() const { return right < 0; }
	int width() const { return right - left + 1; }
	int height() const { return bottom - top + 1; }
};

Box drawnBox(const QImage &image);
// What is drawn, cut into boxes one above the other wherever a row is
// wholly transparent; from the top down.
QList<Box> drawnBoxesStacked(const QImage &image);
int countPixels(const QImage &image, const std::function<bool(QRgb)> &matches);
// The tests draw their text in pure blue.
bool isTextBlue(QRgb pixel);

// Checks, as test assertions, that a one-line caption's box (40 px text with
// 10 px padding) sits on the bottom edge as aligned ("left", "right", else
// centred), is narrower than half the image and shows boxColor at the middle
// of its top padding. The caller returns when QTest::currentTestFailed().
void verifyOneLineBoxAtBottom(const QImage &image, const Box &box, const QString &alignment, const QColor &boxColor);

}
