// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_painter.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace {

// The caption box of the page's sheet.
constexpr int kPadding = 10;
constexpr qreal kCornerRadius = 8.0;
// The outline: four black copies of the text, 2 pixels off diagonally.
constexpr int kOutlineOffset = 2;
// The soft shadow: 4 pixels down, blurred over 4 pixels, black at 80 %.
constexpr int kShadowOffsetY = 4;
constexpr int kShadowBlurRadius = 4;
constexpr qreal kShadowAlpha = 0.8;
// A blur radius is twice the standard deviation; two box passes of this
// half-width each way come close to that Gaussian.
constexpr int kBoxHalfWidth = 2;
constexpr int kBoxPasses = 2;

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
	font.setPixelSize(look.fontSize > 0 ? look.fontSize : kDefaultCaptionFontSize);
	font.setWeight(look.fontWeight > kBoldWeightAbove ? QFont::Bold : QFont::Normal);
	return font;
}

struct Layout {
	QSizeF box;
};

// Wraps the text at the widest the box may be; the box is as wide as its
// widest line (plus padding), and each line is placed inside it as aligned.
Layout layOut(QTextLayout &layout, const CaptionLook &look, int maxContentWidth)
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
	return {QSizeF(contentWidth + 2 * kPadding, std::ceil(height) + 2 * kPadding)};
}

// One box-blur pass over the alpha bytes of a premultiplied ARGB32 image,
// along rows (step 4) or columns (step bytesPerLine).
void boxBlurAlpha(uchar *alpha, int count, int lines, int step, int lineStep, std::vector<int> &scratch)
{
	const int window = 2 * kBoxHalfWidth + 1;
	scratch.resize(count);
	for (int l = 0; l < lines; ++l) {
		uchar *first = alpha + l * lineStep;
		for (int i = 0; i < count; ++i)
			scratch[i] = first[i * step];
		int sum = 0;
		for (int i = -kBoxHalfWidth; i < kBoxHalfWidth; ++i)
			sum += (i >= 0 && i < count) ? scratch[i] : 0;
		for (int i = 0; i < count; ++i) {
			const int entering = i + kBoxHalfWidth;
			const int leaving = i - kBoxHalfWidth - 1;
			sum += entering < count ? scratch[entering] : 0;
			sum -= leaving >= 0 ? scratch[leaving] : 0;
			first[i * step] = static_cast<uchar>(sum / window);
		}
	}
}

// The text in black, blurred: only alpha carries it, so only alpha is blurred.
QImage blurredShadow(const QTextLayout &layout, QSizeF textSize, QPoint &topLeft)
{
	const int margin = kShadowBlurRadius + kOutlineOffset;
	QImage shadow(static_cast<int>(std::ceil(textSize.width())) + 2 * margin,
		      static_cast<int>(std::ceil(textSize.height())) + 2 * margin, QImage::Format_ARGB32_Premultiplied);
	shadow.fill(Qt::transparent);
	{
		QPainter painter(&shadow);
		painter.setPen(Qt::black);
		layout.draw(&painter, QPointF(margin, margin));
	}
	// ARGB32 keeps alpha in the word's top byte.
	const int alphaByte = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 3 : 0;
	uchar *alpha = shadow.bits() + alphaByte;
	const int stride = static_cast<int>(shadow.bytesPerLine());
	std::vector<int> scratch;
	for (int pass = 0; pass < kBoxPasses; ++pass) {
		boxBlurAlpha(alpha, shadow.width(), shadow.height(), 4, stride, scratch);
		boxBlurAlpha(alpha, shadow.height(), shadow.width(), stride, 4, scratch);
	}
	topLeft = QPoint(-margin, -margin);
	return shadow;
}

}

QString CaptionPainter::shownText(const QString &text)
{
	QString shown = text.left(kMaxCaptionLength);
	shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
	shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
	shown.replace(QLatin1Char('\f'), QLatin1Char('\n'));
	return shown;
}

QImage CaptionPainter::paint(const CaptionLook &look, QSize size)
{
	if (look.text.isEmpty() || size.isEmpty())
		return {};
	// Forced breaks inside one paragraph, so that the lines share one box.
	QString text = shownText(look.text);
	text.replace(QLatin1Char('\n'), QChar::LineSeparator);

	QTextLayout layout(text, fontOf(look));
	const Layout laid = layOut(layout, look, std::max(1, size.width() - 2 * kPadding));
	const QSizeF box(std::min(laid.box.width(), qreal(size.width())), laid.box.height());
	// The page stacks the box at the bottom; a box taller than the area loses its top.
	const QPointF boxTopLeft(offsetFor(boxSide(look.alignment), size.width() - box.width()),
				 size.height() - box.height());
	const QPointF textOrigin = boxTopLeft + QPointF(kPadding, kPadding);

	QImage image(size, QImage::Format_RGBA8888_Premultiplied);
	image.fill(Qt::transparent);
	QPainter painter(&image);
	painter.setRenderHint(QPainter::Antialiasing);
	painter.setPen(Qt::NoPen);
	painter.setBrush(look.bgColor);
	painter.drawRoundedRect(QRectF(boxTopLeft, box), kCornerRadius, kCornerRadius);

	// Shadows lie under the text, the last listed lowest.
	QPoint shadowOffset;
	const QImage shadow = blurredShadow(layout, box - QSizeF(2 * kPadding, 2 * kPadding), shadowOffset);
	painter.setOpacity(kShadowAlpha);
	painter.drawImage(textOrigin + QPointF(shadowOffset) + QPointF(0, kShadowOffsetY), shadow);
	painter.setOpacity(1.0);
	painter.setPen(Qt::black);
	for (const QPointF offset :
	     {QPointF(kOutlineOffset, kOutlineOffset), QPointF(-kOutlineOffset, kOutlineOffset),
	      QPointF(kOutlineOffset, -kOutlineOffset), QPointF(-kOutlineOffset, -kOutlineOffset)})
		layout.draw(&painter, textOrigin + offset);
	painter.setPen(look.textColor);
	layout.draw(&painter, textOrigin);

	// The box's opacity covers everything in it, as one layer.
	const int opacity = std::clamp(look.opacity, 0, 100);
	if (opacity < 100) {
		painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
		painter.fillRect(image.rect(), QColor(0, 0, 0, opacity * 255 / 100));
	}
	return image;
}
