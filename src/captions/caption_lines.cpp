// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_lines.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QTextLayout>

#include "captions/caption_painter.h"

namespace {

// Where each line of the laid-out text starts and how long it is.
struct LineSpan {
	// Both numbers count QString positions (UTF-16 code units) in the string that was laid out, so
	// a span is valid only for that string.
	int start = 0;
	int length = 0;
};

// Lets QTextLayout break the text at `width` pixels and records the spans in text order. WordWrap
// breaks only between words, so a single word wider than `width` stays whole, unlike in
// linesByColumns().
QList<LineSpan> wrappedLines(const QString &text, const QFont &font, int width)
{
	QTextLayout layout(text, font);
	QTextOption option;
	option.setWrapMode(QTextOption::WordWrap);
	option.setTextDirection(Qt::LeftToRight);
	layout.setTextOption(option);
	QList<LineSpan> spans;
	layout.beginLayout();
	for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
		// Setting the width is what fills the line with text, so it must come before its start and
		// length are read.
		line.setLineWidth(width);
		spans.append({line.textStart(), line.textLength()});
	}
	layout.endLayout();
	return spans;
}

// A page's text without the spaces and breaks that ended its last line.
QString pageText(const QString &text, int start, int end)
{
	QString page = text.mid(start, end - start);
	while (!page.isEmpty() && (page.back().isSpace() || page.back() == QChar::LineSeparator))
		page.chop(1);
	page.replace(QChar::LineSeparator, QLatin1Char('\n'));
	return page;
}

// Fills lines greedily. With `columns` 5, "ab cd efghijkl" gives "ab cd" (2 + 1 + 2 fits), then
// "efghi", then "jkl". `columns` must be at least 1, which pagesByColumns() ensures: at 0 the
// cutting loop would remove nothing and never end.
QStringList linesByColumns(const QString &paragraph, int columns)
{
	QStringList lines;
	QString line;
	for (QString word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
		if (!line.isEmpty() && line.size() + 1 + word.size() <= columns) {
			line += QLatin1Char(' ') + word;
			continue;
		}
		if (!line.isEmpty())
			lines << line;
		// A word longer than a line is cut where the line ends.
		while (word.size() > columns) {
			lines << word.left(columns);
			word.remove(0, columns);
		}
		// The rest of a cut word stays open as the current line, so following words can still join
		// it.
		line = word;
	}
	if (!line.isEmpty())
		lines << line;
	return lines;
}

}

QFont CaptionLines::fontOf(const CaptionStyle &style)
{
	QFont font;
	font.setFamilies({style.font.family(), QStringLiteral("sans-serif")});
	font.setStyleHint(QFont::SansSerif);
	font.setPixelSize(style.fontPixelSize());
	font.setWeight(style.bold() ? QFont::Bold : QFont::Normal);
	return font;
}

int CaptionLines::wrapWidth(const CaptionStyle &style, int areaWidth)
{
	const QFontMetricsF metrics(fontOf(style));
	// With an average character width of 9.3 and 42 characters this is 391 pixels; an area 300
	// wide lowers the result to 280. The outer max keeps it positive when the area is narrower
	// than the padding.
	const auto set = static_cast<int>(std::ceil(metrics.averageCharWidth() * style.charsPerLine));
	return std::max(1, std::min(set, areaWidth - 2 * kPadding));
}

int CaptionLines::boxHeight(const CaptionStyle &style)
{
	// As the painter lays lines: the ascent and the descent each rounded to whole pixels.
	const QFontMetricsF metrics(fontOf(style));
	const qreal lineHeight = std::round(metrics.ascent()) + std::round(metrics.descent());
	return static_cast<int>(std::ceil(lineHeight * CaptionStyle::clampedLines(style.lines))) + 2 * kPadding;
}

QStringList CaptionLines::pages(const QString &text, const CaptionStyle &style, int areaWidth)
{
	QString shown = CaptionPainter::shownText(text);
	// QTextLayout breaks at the line separator, not at a line feed. The swap is one character for
	// one, and the spans index this changed string.
	shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
	const QList<LineSpan> spans = wrappedLines(shown, fontOf(style), wrapWidth(style, areaWidth));
	const int perPage = CaptionStyle::clampedLines(style.lines);
	QStringList result;
	for (qsizetype first = 0; first < spans.size(); first += perPage) {
		const LineSpan &last = spans.at(std::min(first + perPage, spans.size()) - 1);
		const QString page = pageText(shown, spans.at(first).start, last.start + last.length);
		if (!page.trimmed().isEmpty())
			result << page;
	}
	return result;
}

QStringList CaptionLines::pagesByColumns(const QString &text, int columns, int lines)
{
	columns = std::max(1, columns);
	lines = std::max(1, lines);
	QStringList all;
	// An empty paragraph yields no lines, so blank lines take no room on a page here.
	for (const QString &paragraph : CaptionPainter::shownText(text).split(QLatin1Char('\n')))
		all << linesByColumns(paragraph.simplified(), columns);
	QStringList result;
	for (qsizetype first = 0; first < all.size(); first += lines)
		result << all.mid(first, lines).join(QLatin1Char('\n'));
	return result;
}

QList<int> CaptionLines::pageTimes(const QStringList &pages, int displayMs)
{
	qint64 total = 0;
	for (const QString &page : pages)
		total += std::max<qsizetype>(1, page.size());
	QList<int> times;
	int given = 0;
	for (qsizetype i = 0; i < pages.size(); ++i) {
		// Shares round down and the last page takes the remainder: 5000 ms over three pages of
		// equal length gives 1666, 1666 and 1668. Counting an empty page as one character keeps
		// `total` above zero whenever there is a page.
		const int share = i + 1 == pages.size()
					  ? displayMs - given
					  : static_cast<int>(qint64(displayMs) *
							     std::max<qsizetype>(1, pages.at(i).size()) / total);
		times << share;
		given += share;
	}
	return times;
}
