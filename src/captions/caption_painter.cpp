// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtEndian>

#include "captions/caption_lines.h"
#include "common/constants.h"

namespace {

// The caption box of the page's sheet.
constexpr int kPadding = CaptionLines::kPadding;
constexpr qreal kCornerRadius = 8.0;
// The outline: four black copies of the text, 2 pixels off diagonally.
constexpr int kOutlineOffset = 2;
// The soft shadow: 4 pixels down, blurred over 4 pixels, black at 80 %.
constexpr int kShadowOffsetY = 4;
constexpr int kShadowBlurRadius = 4;
constexpr uint16_t kShadowAlpha = 204; // of 255
// A blur radius is twice the standard deviation. The shadow is blurred at
// half its size (each pixel the mean of four of the coverage), where the
// binomial kernel 1 4 6 4 1 has a standard deviation of one (two at full
// size): a quarter of the work, the same look.
constexpr int kShadowScale = 2;
constexpr int kKernel[] = {1, 4, 6, 4, 1};
constexpr int kKernelShift = 4; // the kernel's sum is 16
constexpr int kKernelHalf = 2;
// How far the coverage reaches past the text on every side, for the outline
// and the shadow.
constexpr int kMargin = kShadowBlurRadius + kOutlineOffset;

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

// Wraps the text at the widest the box may be; the box is as wide as its
// widest line (plus padding), and each line is placed inside it as aligned.
// No more than the set lines are laid out: the caption manager cuts longer
// captions into pages of them, so the rest of a text is never drawn.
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
	const int maxLines = CaptionStyle::clampedLines(look.lines);
	layout.beginLayout();
	while (layout.lineCount() < maxLines) {
		QTextLine line = layout.createLine();
		if (!line.isValid())
			break;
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

// x × y ÷ 255, rounded, for 8-bit values, without a division and within
// 16 bits, so that the compiler can work on eight values at once: for every
// 16-bit t, (t + t / 256) / 256 is t × 257 / 65536, the high half of a product.
constexpr uint16_t mul255(uint16_t x, uint16_t y)
{
	const auto t = static_cast<uint16_t>(x * y + 128);
	return static_cast<uint16_t>((uint32_t(t) * 257u) >> 16);
}

// A premultiplied pixel as one word, red in its lowest byte.
constexpr uint32_t pack(uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
	return red | green << 8 | blue << 16 | alpha << 24;
}

constexpr uint32_t alphaOf(uint32_t pixel)
{
	return pixel >> 24;
}

// Every channel of a premultiplied pixel × by ÷ 255.
constexpr uint32_t scaled(uint32_t pixel, uint16_t by)
{
	uint32_t out = 0;
	for (int shift = 0; shift < 32; shift += 8)
		out |= uint32_t(mul255((pixel >> shift) & 0xff, by)) << shift;
	return out;
}

// What shows of a box pixel under layers that leave `keep` of it: its colour
// × keep, and the alpha that the layers and the box give together.
constexpr uint32_t under(uint32_t box, uint16_t keep)
{
	const uint32_t colour = scaled(box, keep) & 0x00ffffff;
	return colour | (255u - keep + mul255(alphaOf(box), keep)) << 24;
}

// A corner square's row or column that index `at` of a side `length` long
// falls in, of a corner image `span` long; -1 between the corners.
int cornerIndex(int at, int length, int span)
{
	if (at < span / 2)
		return at;
	if (at >= length - (span - span / 2))
		return at - (length - span);
	return -1;
}

// The box's antialiased corners, as the alpha of a rounded rectangle no more
// than two radii on each side: its quarters are the box's corners.
QImage cornerCoverage(QSize box)
{
	const int span = 2 * static_cast<int>(kCornerRadius);
	QImage corners(box.boundedTo(QSize(span, span)), QImage::Format_ARGB32_Premultiplied);
	corners.fill(Qt::transparent);
	QPainter painter(&corners);
	painter.setRenderHint(QPainter::Antialiasing);
	painter.setPen(Qt::NoPen);
	painter.setBrush(Qt::white);
	painter.drawRoundedRect(corners.rect(), kCornerRadius, kCornerRadius);
	return corners;
}

// Reads the alpha of a row of drawn text and clears the row for the next caption.
void takeAlpha(QRgb *__restrict from, uint8_t *__restrict to, int count)
{
	for (int x = 0; x < count; ++x) {
		to[x] = static_cast<uint8_t>(from[x] >> 24);
		from[x] = 0;
	}
}

// One row of the text's layers as two values a pixel: the text's alpha, and
// how much the shadow, the four outline copies (all black, so one layer of
// their joint coverage) and the text leave of the box below. Branch-free, so
// that the compiler can work on many pixels at once.
void layerRow(const uint8_t *__restrict up, const uint8_t *__restrict mid, const uint8_t *__restrict down,
	      const uint8_t *__restrict shade, int count, uint16_t inkAlpha, uint8_t *__restrict ink,
	      uint8_t *__restrict keep)
{
	constexpr int o = kOutlineOffset;
	for (int x = 0; x < count; ++x) {
		const uint16_t clear =
			mul255(mul255(255 - up[x - o], 255 - up[x + o]), mul255(255 - down[x - o], 255 - down[x + o]));
		const uint16_t black = 255 - mul255(255 - shade[x], clear);
		const uint16_t text = mul255(mid[x], inkAlpha);
		ink[x] = static_cast<uint8_t>(text);
		keep[x] = static_cast<uint8_t>(mul255(255 - black, 255 - text));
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

	QTextLayout layout(text, CaptionLines::fontOf(look));
	const QSize laid = layOut(layout, look, CaptionLines::wrapWidth(look, size.width()));
	const QSize boxSize(std::min(laid.width(), size.width()), laid.height());
	// The page stacks the box at the bottom; a box taller than the area loses
	// its top. A browser puts the box on whole pixels.
	const QRect box(
		QPoint(static_cast<int>(std::round(offsetFor(boxSide(look.alignment), size.width() - boxSize.width()))),
		       size.height() - boxSize.height()),
		boxSize);
	const QRect drawn = box & QRect(QPoint(0, 0), size);
	if (drawn.isEmpty())
		return {};

	// Everything the page draws lies inside the box, the outline and the
	// shadow within its padding.
	QPoint textAt = box.topLeft() + QPoint(kPadding - kMargin, kPadding - kMargin);
	// The lines above the area are cut off: they are not drawn at all. An
	// even number of rows, so that the half-size shadow stays in step.
	const int hidden = (std::max(0, -textAt.y()) + 1) / kShadowScale * kShadowScale;
	textAt.ry() += hidden;
	// The shadow's rows reach below the text's.
	const QSize textSize = (boxSize - QSize(2 * kPadding, 2 * kPadding + hidden) +
				QSize(2 * kMargin, 2 * kMargin + kShadowOffsetY))
				       .expandedTo(QSize(0, 0));
	drawCoverage(layout, textSize, QPointF(kMargin, kMargin - hidden));
	blurShadow();
	prepareCanvas(size, drawn);
	compose(look, box, textAt, textSize);
	return {canvas, drawn};
}

void CaptionPainter::drawCoverage(const QTextLayout &layout, QSize size, QPointF origin)
{
	// Even sides, so that the half-size shadow takes whole pairs of pixels.
	const QSize even((size.width() + 1) / 2 * 2, (size.height() + 1) / 2 * 2);
	coverWidth = even.width();
	cover.resize(size_t(even.width()) * size_t(even.height()));
	if (even.isEmpty())
		return;
	if (glyphs.width() < even.width() || glyphs.height() < even.height()) {
		glyphs = QImage(even.expandedTo(glyphs.size()), QImage::Format_ARGB32_Premultiplied);
		glyphs.fill(Qt::transparent);
	}
	{
		QPainter painter(&glyphs);
		// Only what is read back is drawn, so that the rest stays clear.
		painter.setClipRect(QRect(QPoint(0, 0), even));
		painter.setPen(Qt::black);
		// Lines cut off above the area are left out.
		for (int i = 0; i < layout.lineCount(); ++i) {
			const QTextLine line = layout.lineAt(i);
			if (origin.y() + line.y() + line.height() >= 0.0)
				line.draw(&painter, origin);
		}
	}
	for (int y = 0; y < even.height(); ++y)
		takeAlpha(reinterpret_cast<QRgb *>(glyphs.scanLine(y)), cover.data() + size_t(y) * size_t(coverWidth),
			  coverWidth);
}

void CaptionPainter::blurShadow()
{
	const int width = coverWidth / kShadowScale;
	const int height = coverWidth ? int(cover.size()) / coverWidth / kShadowScale : 0;
	// The half-size coverage, with zeros either side of each row for the kernel.
	const int stride = width + 2 * kKernelHalf;
	half.assign(size_t(stride) * size_t(height), 0);
	for (int y = 0; y < height; ++y) {
		const uint8_t *top = cover.data() + size_t(2 * y) * size_t(coverWidth);
		const uint8_t *bottom = top + coverWidth;
		uint8_t *out = half.data() + size_t(y) * size_t(stride) + kKernelHalf;
		for (int x = 0; x < width; ++x)
			out[x] = static_cast<uint8_t>(
				(top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
	}
	// The binomial kernel along rows, then down columns; outside is 0.
	rows.resize(size_t(width) * size_t(height));
	for (int y = 0; y < height; ++y) {
		const uint8_t *in = half.data() + size_t(y) * size_t(stride);
		uint8_t *out = rows.data() + size_t(y) * size_t(width);
		for (int x = 0; x < width; ++x) {
			const int sum = kKernel[0] * in[x] + kKernel[1] * in[x + 1] + kKernel[2] * in[x + 2] +
					kKernel[3] * in[x + 3] + kKernel[4] * in[x + 4];
			out[x] = static_cast<uint8_t>(sum >> kKernelShift);
		}
	}
	noShadow.assign(size_t(coverWidth), 0);
	shadow.resize(size_t(coverWidth) * size_t(height));
	const auto rowAt = [&](int y) {
		return y >= 0 && y < height ? rows.data() + size_t(y) * size_t(width) : noShadow.data();
	};
	for (int y = 0; y < height; ++y) {
		const uint8_t *r0 = rowAt(y - 2), *r1 = rowAt(y - 1), *r2 = rowAt(y), *r3 = rowAt(y + 1),
			      *r4 = rowAt(y + 2);
		uint8_t *out = shadow.data() + size_t(y) * size_t(coverWidth);
		for (int x = 0; x < width; ++x) {
			const int sum = kKernel[0] * r0[x] + kKernel[1] * r1[x] + kKernel[2] * r2[x] +
					kKernel[3] * r3[x] + kKernel[4] * r4[x];
			const auto value = static_cast<uint8_t>(mul255(uint16_t(sum >> kKernelShift), kShadowAlpha));
			out[2 * x] = value;
			out[2 * x + 1] = value;
		}
	}
}

void CaptionPainter::prepareCanvas(QSize size, QRect box)
{
	if (canvas.size() != size) {
		canvas = QImage(size, QImage::Format_RGBA8888_Premultiplied);
		canvas.fill(Qt::transparent);
		canvasBox = QRect();
	}
	// The last caption's box is cleared; the new box overwrites every pixel of its own.
	if (canvasBox != box) {
		for (int y = canvasBox.top(); y <= canvasBox.bottom(); ++y)
			std::fill_n(reinterpret_cast<uint32_t *>(canvas.scanLine(y)) + canvasBox.left(),
				    canvasBox.width(), 0u);
	}
	canvasBox = box;
}

// Lays the shadow, the outline and the text over the box, each as the page
// stacks them, and the box's opacity over everything in it, as one layer.
// Inside the corners the box is uniform, so a pixel is the sum of the text's
// part and the box's part, both looked up; the corners' pixels are reckoned
// one by one.
void CaptionPainter::compose(const CaptionLook &look, QRect box, QPoint textAt, QSize textSize)
{
	constexpr int o = kOutlineOffset;
	const uint16_t opacity = static_cast<uint16_t>(std::clamp(look.opacity, 0, 100) * 255 / 100);
	const QColor &color = look.textColor;
	const QColor &bg = look.bgColor;
	const auto bgAlpha = static_cast<uint16_t>(bg.alpha());
	const uint32_t boxPixel =
		pack(mul255(bg.red(), bgAlpha), mul255(bg.green(), bgAlpha), mul255(bg.blue(), bgAlpha), bgAlpha);
	uint32_t inkPart[256];
	uint32_t boxPart[256];
	for (uint16_t i = 0; i < 256; ++i) {
		inkPart[i] = scaled(pack(mul255(color.red(), i), mul255(color.green(), i), mul255(color.blue(), i), 0),
				    opacity);
		boxPart[i] = scaled(under(boxPixel, i), opacity);
	}
	const QImage corners = cornerCoverage(box.size());
	const int width = box.width();
	rowInk.resize(size_t(width));
	rowKeep.resize(size_t(width));
	const int textLeft = textAt.x() - box.left();
	const int layerCount = textSize.width() - 2 * o;
	for (int y = std::max(0, box.top()); y <= box.bottom(); ++y) {
		std::fill(rowInk.begin(), rowInk.end(), uint8_t(0));
		std::fill(rowKeep.begin(), rowKeep.end(), uint8_t(255));
		const int ly = y - textAt.y();
		if (ly >= o && ly < textSize.height() - o && layerCount > 0) {
			const uint8_t *mid = cover.data() + size_t(ly) * size_t(coverWidth) + o;
			const uint8_t *shade =
				ly >= kShadowOffsetY
					? shadow.data() +
						  size_t((ly - kShadowOffsetY) / kShadowScale) * size_t(coverWidth) + o
					: noShadow.data();
			layerRow(mid - o * coverWidth, mid, mid + o * coverWidth, shade, layerCount, color.alpha(),
				 rowInk.data() + textLeft + o, rowKeep.data() + textLeft + o);
		}
		auto *row = reinterpret_cast<uint32_t *>(canvas.scanLine(y)) + box.left();
		for (int x = 0; x < width; ++x)
			row[x] = qToLittleEndian(inkPart[rowInk[x]] + boxPart[rowKeep[x]]);

		const int cornerY = cornerIndex(y - box.top(), box.height(), corners.height());
		if (cornerY < 0)
			continue;
		const auto *coverage = reinterpret_cast<const QRgb *>(corners.constScanLine(cornerY));
		const auto corner = [&](int x) {
			const int cornerX = cornerIndex(x, width, corners.width());
			const uint32_t boxed = scaled(boxPixel, static_cast<uint16_t>(qAlpha(coverage[cornerX])));
			row[x] = qToLittleEndian(inkPart[rowInk[x]] + scaled(under(boxed, rowKeep[x]), opacity));
		};
		const int leftEnd = corners.width() / 2;
		for (int x = 0; x < leftEnd; ++x)
			corner(x);
		for (int x = width - (corners.width() - leftEnd); x < width; ++x)
			corner(x);
	}
}
