// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include "common/constants.h"

namespace {

// The caption box of the page's sheet.
constexpr int kPadding = 10;
constexpr qreal kCornerRadius = 8.0;
// The outline: four black copies of the text, 2 pixels off diagonally.
constexpr int kOutlineOffset = 2;
// The soft shadow: 4 pixels down, blurred over 4 pixels, black at 80 %.
constexpr int kShadowOffsetY = 4;
constexpr int kShadowBlurRadius = 4;
constexpr uint16_t kShadowAlpha = 204; // of 255
// A blur radius is twice the standard deviation. The shadow is blurred at
// half its size, where the binomial kernel 1 4 6 4 1 has a standard
// deviation of one (two at full size): a quarter of the work, the same look.
constexpr int kShadowScale = 2;
constexpr int kKernel[] = {1, 4, 6, 4, 1};
constexpr int kKernelShift = 4; // the kernel's sum is 16
constexpr int kKernelHalf = 2;

enum class Side { Left, Centre, Right };

// Where the box goes: only the exact words move it off the centre.
Side boxSide(const QString &alignment)
{
	if (alignment == QLatin1String("left"))
		return Side::Left;
	if (alignment == QLatin1String("right"))
		return Side::Right;
	return Side::Centre;
}

// How lines sit inside the box: the sheet's text-align, whose keywords are
// read without regard to case; anything else starts lines at the left.
Side lineSide(const QString &alignment)
{
	const QString word = alignment.toLower();
	if (word == QLatin1String("center"))
		return Side::Centre;
	if (word == QLatin1String("right"))
		return Side::Right;
	return Side::Left;
}

qreal offsetFor(Side side, qreal room)
{
	switch (side) {
	case Side::Left:
		return 0.0;
	case Side::Centre:
		return room / 2.0;
	case Side::Right:
		return room;
	}
	return 0.0;
}

QFont fontOf(const CaptionLook &look)
{
	QFont font;
	// A family the system lacks falls back to a sans-serif face, as on the page.
	font.setFamilies({look.fontFamily, QStringLiteral("sans-serif")});
	font.setStyleHint(QFont::SansSerif);
	font.setPixelSize(look.fontSize > 0 ? look.fontSize : CaptionDefaults::kFontSize);
	font.setWeight(look.fontWeight > kBoldWeightAbove ? QFont::Bold : QFont::Normal);
	return font;
}

// Wraps the text at the widest the box may be; the box is as wide as its
// widest line (plus padding), and each line is placed inside it as aligned.
QSize layOut(QTextLayout &layout, const CaptionLook &look, int maxContentWidth)
{
	QTextOption option;
	option.setWrapMode(QTextOption::WordWrap);
	option.setTextDirection(Qt::LeftToRight);
	option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
	layout.setTextOption(option);

	// A browser rounds the font's ascent and descent each to whole pixels
	// for a line's height and its baseline.
	const QFontMetricsF metrics(layout.font());
	const qreal ascent = std::round(metrics.ascent());
	const qreal lineHeight = ascent + std::round(metrics.descent());
	qreal height = 0.0;
	qreal widest = 0.0;
	layout.beginLayout();
	for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
		line.setLineWidth(maxContentWidth);
		line.setPosition(QPointF(0.0, height + ascent - line.ascent()));
		height += lineHeight;
		widest = std::max(widest, line.naturalTextWidth());
	}
	layout.endLayout();

	// A text that had to wrap fills the widest box, as a shrink-to-fit box does.
	const QString &text = layout.text();
	bool wrapped = false;
	for (int i = 0; i + 1 < layout.lineCount() && !wrapped; ++i) {
		const QTextLine line = layout.lineAt(i);
		const int end = line.textStart() + line.textLength();
		wrapped = end > 0 && text.at(end - 1) != QChar::LineSeparator;
	}
	const qreal contentWidth = wrapped ? qreal(maxContentWidth)
					   : std::min(std::ceil(widest), qreal(maxContentWidth));
	const Side side = lineSide(look.alignment);
	for (int i = 0; i < layout.lineCount(); ++i) {
		QTextLine line = layout.lineAt(i);
		line.setPosition(QPointF(offsetFor(side, contentWidth - line.naturalTextWidth()), line.y()));
	}
	return QSize(static_cast<int>(contentWidth) + 2 * kPadding, static_cast<int>(std::ceil(height)) + 2 * kPadding);
}

// A rounded box without antialiasing a whole path: solid rectangles overwrite
// the middle, and only the four corner squares get antialiased quarter discs.
void drawBox(QPainter &painter, const QRect &box, const QColor &color)
{
	const int radius = static_cast<int>(kCornerRadius);
	if (box.width() < 2 * radius || box.height() < 2 * radius) {
		painter.setPen(Qt::NoPen);
		painter.setBrush(color);
		painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
		return;
	}
	painter.setCompositionMode(QPainter::CompositionMode_Source);
	painter.fillRect(box.adjusted(radius, 0, -radius, 0), color);
	painter.fillRect(box.adjusted(0, radius, 0, -radius), color);
	painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
	painter.setPen(Qt::NoPen);
	painter.setBrush(color);
	const QSize corner(radius, radius);
	for (const QPoint at :
	     {box.topLeft(), QPoint(box.right() + 1 - radius, box.top()), QPoint(box.left(), box.bottom() + 1 - radius),
	      QPoint(box.right() + 1 - radius, box.bottom() + 1 - radius)}) {
		painter.setClipRect(QRect(at, corner));
		painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
	}
	painter.setClipping(false);
}

// The text's coverage, 0 to 255 a pixel: what the outline, the shadow and the
// text itself are all made of.
QImage coverage(const QTextLayout &layout, QSize size, QPointF origin, qreal scale)
{
	QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
	drawn.fill(Qt::transparent);
	{
		QPainter painter(&drawn);
		painter.scale(scale, scale);
		painter.setPen(Qt::black);
		// Lines cut off above the area are left out.
		for (int i = 0; i < layout.lineCount(); ++i) {
			const QTextLine line = layout.lineAt(i);
			if ((origin.y() + line.y() + line.height()) * scale >= 0.0)
				line.draw(&painter, origin);
		}
	}
	return drawn.convertToFormat(QImage::Format_Alpha8);
}

// The binomial kernel along rows, then down columns; outside the image is 0.
QImage blurred(const QImage &alpha)
{
	const int width = alpha.width();
	const int height = alpha.height();
	QImage rows(alpha.size(), QImage::Format_Alpha8);
	std::vector<uchar> line(size_t(width) + 2 * kKernelHalf, 0);
	for (int y = 0; y < height; ++y) {
		std::copy(alpha.constScanLine(y), alpha.constScanLine(y) + width, line.begin() + kKernelHalf);
		const uchar *in = line.data();
		uchar *out = rows.scanLine(y);
		for (int x = 0; x < width; ++x) {
			const int sum = kKernel[0] * in[x] + kKernel[1] * in[x + 1] + kKernel[2] * in[x + 2] +
					kKernel[3] * in[x + 3] + kKernel[4] * in[x + 4];
			out[x] = static_cast<uchar>(sum >> kKernelShift);
		}
	}
	QImage both(alpha.size(), QImage::Format_Alpha8);
	const std::vector<uchar> zeros(width, 0);
	const auto rowAt = [&](int y) { return y >= 0 && y < height ? rows.constScanLine(y) : zeros.data(); };
	for (int y = 0; y < height; ++y) {
		const uchar *r0 = rowAt(y - 2), *r1 = rowAt(y - 1), *r2 = rowAt(y), *r3 = rowAt(y + 1),
			    *r4 = rowAt(y + 2);
		uchar *out = both.scanLine(y);
		for (int x = 0; x < width; ++x) {
			const int sum = kKernel[0] * r0[x] + kKernel[1] * r1[x] + kKernel[2] * r2[x] +
					kKernel[3] * r3[x] + kKernel[4] * r4[x];
			out[x] = static_cast<uchar>(sum >> kKernelShift);
		}
	}
	return both;
}

// x × y ÷ 255, rounded, for 8-bit values, without a division and within
// 16 bits, so that the compiler can work on eight values at once.
constexpr uint16_t mul255(uint16_t x, uint16_t y)
{
	const auto t = static_cast<uint16_t>(x * y + 128);
	return static_cast<uint16_t>((t + (t >> 8)) >> 8);
}

// Lays the shadow, the outline and the text over the box in one pass, each
// as the page stacks them: the shadow lowest, then the four outline copies
// (all black, so one layer of their joint coverage), the text on top. The
// coverage has a margin wider than the outline's offset all round, and the
// shadow's rows reach as far down as the coverage's. Branch-free per pixel,
// so that the compiler can work on many at once.
void composeText(QImage &image, const QImage &cover, QPoint at, const QImage &shadow, QColor color)
{
	constexpr int o = kOutlineOffset;
	const auto colorAlpha = static_cast<uint16_t>(color.alpha());
	const auto red = static_cast<uint16_t>(color.red()), green = static_cast<uint16_t>(color.green()),
		   blue = static_cast<uint16_t>(color.blue());
	const int firstX = std::max(o, -at.x());
	const int endX = std::min(cover.width() - o, image.width() - at.x());
	if (endX <= firstX)
		return;
	std::vector<uchar> shade(size_t(cover.width()), 0);
	for (int ly = o; ly < cover.height() - o; ++ly) {
		const int y = at.y() + ly;
		if (y < 0 || y >= image.height())
			continue;
		const uchar *__restrict up = cover.constScanLine(ly - o);
		const uchar *__restrict mid = cover.constScanLine(ly);
		const uchar *__restrict down = cover.constScanLine(ly + o);
		const int shadowRow = (ly - kShadowOffsetY) / kShadowScale;
		std::fill(shade.begin(), shade.end(), 0);
		if (ly >= kShadowOffsetY && shadowRow < shadow.height()) {
			const uchar *from = shadow.constScanLine(shadowRow);
			const int count = std::min(cover.width(), shadow.width() * kShadowScale);
			for (int lx = 0; lx < count; ++lx)
				shade[lx] = static_cast<uchar>(mul255(from[lx / kShadowScale], kShadowAlpha));
		}
		const uchar *__restrict shadeLine = shade.data();
		// Premultiplied ARGB32 in memory order: blue, green, red, alpha.
		uchar *__restrict row = image.scanLine(y) + 4 * at.x();
		for (int lx = firstX; lx < endX; ++lx) {
			const uint16_t clear = mul255(mul255(255 - up[lx - o], 255 - up[lx + o]),
						      mul255(255 - down[lx - o], 255 - down[lx + o]));
			const uint16_t black = 255 - mul255(255 - shadeLine[lx], clear);
			const uint16_t ink = mul255(mid[lx], colorAlpha);
			const uint16_t keep = mul255(255 - black, 255 - ink);
			uchar *pixel = row + 4 * lx;
			pixel[0] = static_cast<uchar>(mul255(blue, ink) + mul255(pixel[0], keep));
			pixel[1] = static_cast<uchar>(mul255(green, ink) + mul255(pixel[1], keep));
			pixel[2] = static_cast<uchar>(mul255(red, ink) + mul255(pixel[2], keep));
			pixel[3] = static_cast<uchar>(ink + mul255(black, 255 - ink) + mul255(pixel[3], keep));
		}
	}
}

}

QString CaptionPainter::shownText(const QString &text)
{
	QString shown = text.left(Parlanta::kMaxCaptionLength);
	shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
	shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
	shown.replace(QLatin1Char('\f'), QLatin1Char('\n'));
	return shown;
}

PaintedCaption CaptionPainter::paint(const CaptionLook &look, QSize size)
{
	if (look.text.isEmpty() || size.isEmpty())
		return {};
	// Forced breaks inside one paragraph, so that the lines share one box.
	QString text = shownText(look.text);
	text.replace(QLatin1Char('\n'), QChar::LineSeparator);

	QTextLayout layout(text, fontOf(look));
	const QSize laid = layOut(layout, look, std::max(1, size.width() - 2 * kPadding));
	const QSize box(std::min(laid.width(), size.width()), laid.height());
	// The page stacks the box at the bottom; a box taller than the area loses
	// its top. A browser puts the box on whole pixels.
	const QPoint boxTopLeft(
		static_cast<int>(std::round(offsetFor(boxSide(look.alignment), size.width() - box.width()))),
		size.height() - box.height());
	const QRect boxRect(boxTopLeft, box);
	const QRect drawn = boxRect & QRect(QPoint(0, 0), size);
	if (drawn.isEmpty())
		return {};

	// The image covers the box only; everything the page draws lies inside
	// it, the outline and the shadow within its padding.
	QImage image(drawn.size(), QImage::Format_ARGB32_Premultiplied);
	image.fill(Qt::transparent);
	{
		QPainter painter(&image);
		painter.translate(-drawn.topLeft());
		painter.setRenderHint(QPainter::Antialiasing);
		drawBox(painter, boxRect, look.bgColor);
	}

	const int margin = kShadowBlurRadius + kOutlineOffset;
	QPoint textAt = boxTopLeft - drawn.topLeft() + QPoint(kPadding - margin, kPadding - margin);
	// The lines above the area are cut off: they are not drawn at all. An
	// even number of rows, so that the half-size shadow stays in step.
	const int hidden = (std::max(0, -textAt.y()) + 1) / kShadowScale * kShadowScale;
	textAt.ry() += hidden;
	// The shadow's rows reach below the text's.
	const QSize textSize =
		box - QSize(2 * kPadding, 2 * kPadding + hidden) + QSize(2 * margin, 2 * margin + kShadowOffsetY);
	const QPointF origin(margin, margin - hidden);
	const QImage ink = coverage(layout, textSize, origin, 1.0);
	const QImage shadow =
		blurred(coverage(layout, (textSize + QSize(1, 1)) / kShadowScale, origin, 1.0 / kShadowScale));
	composeText(image, ink, textAt, shadow, look.textColor);

	// The box's opacity covers everything in it, as one layer.
	const int opacity = std::clamp(look.opacity, 0, 100);
	if (opacity < 100) {
		QPainter painter(&image);
		painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
		painter.fillRect(image.rect(), QColor(0, 0, 0, opacity * 255 / 100));
	}
	return {image, drawn.topLeft()};
}
