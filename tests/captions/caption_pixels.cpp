// SPDX-License-Identifier: GPL-2.0-or-later
#include "caption_pixels.h"

#include <algorithm>

namespace CaptionPixels {

Box drawnBox(const QImage &image)
{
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
	return qBlue(pixel) > 200 && qRed(pixel) < 60 && qGreen(pixel) < 60;
}

}
