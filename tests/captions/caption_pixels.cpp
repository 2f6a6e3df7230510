// SPDX-License-Identifier: GPL-2.0-or-later
#include "caption_pixels.h"

#include <algorithm>

#include <QtTest>

namespace CaptionPixels {

Box drawnBox(const QImage &image)
{
	// Starts inside out, so the first drawn pixel sets all four edges. A wholly transparent image
	// leaves right at -1, which isEmpty() reports.
	Box box{image.width(), image.height(), -1, -1};
	for (int y = 0; y < image.height(); ++y) {
		for (int x = 0; x < image.width(); ++x) {
			if (qAlpha(image.pixel(x, y)) == 0)
				continue;
			box.left = std::min(box.left, x);
			box.right = std::max(box.right, x);
			box.top = std::min(box.top, y);
			box.bottom = std::max(box.bottom, y);
		}
	}
	return box;
}

// Scans row by row: a drawn row opens a box or extends the last one, and a transparent row closes
// it. Drawn rows 2, 3 and 6 give two boxes, with tops and bottoms 2..3 and 6..6.
QList<Box> drawnBoxesStacked(const QImage &image)
{
	QList<Box> boxes;
	bool inBox = false;
	for (int y = 0; y < image.height(); ++y) {
		int left = image.width();
		int right = -1;
		for (int x = 0; x < image.width(); ++x) {
			if (qAlpha(image.pixel(x, y)) == 0)
				continue;
			left = std::min(left, x);
			right = std::max(right, x);
		}
		if (right < 0) {
			inBox = false;
			continue;
		}
		if (!inBox)
			boxes.append(Box{left, y, right, y});
		// The list holds a box here, since the first drawn row has just appended one.
		Box &box = boxes.last();
		box.left = std::min(box.left, left);
		box.right = std::max(box.right, right);
		box.bottom = y;
		inBox = true;
	}
	return boxes;
}

int countPixels(const QImage &image, const std::function<bool(QRgb)> &matches)
{
	int count = 0;
	for (int y = 0; y < image.height(); ++y) {
		for (int x = 0; x < image.width(); ++x)
			count += matches(image.pixel(x, y)) ? 1 : 0;
	}
	return count;
}

bool isTextBlue(QRgb pixel)
{
	// The margins also accept blue slightly blended at glyph edges; alpha is not looked at.
	return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60;
}

void verifyOneLineBoxAtBottom(const QImage &image, const Box &box, const QString &alignment, const QColor &boxColor)
{
	QVERIFY(!box.isEmpty());
	QCOMPARE(box.bottom, image.height() - 1);
	QVERIFY2(box.height() > 40 && box.height() < 100, qPrintable(QString::number(box.height())));
	QVERIFY2(box.width() < image.width() / 2, qPrintable(QString::number(box.width())));
	// A centred box has left + right equal to the width minus 1: in an image 1280 wide, 600..679
	// adds up to 1279. The tolerance of 2 allows for rounding.
	if (alignment == QLatin1String("left"))
		QCOMPARE(box.left, 0);
	else if (alignment == QLatin1String("right"))
		QCOMPARE(box.right, image.width() - 1);
	else
		QVERIFY2(qAbs(box.left + box.right - (image.width() - 1)) <= 2,
			 qPrintable(QStringLiteral("%1..%2").arg(box.left).arg(box.right)));
	QCOMPARE(QColor(image.pixel(box.left + box.width() / 2, box.top + 2)), boxColor);
}

}
