// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_manager.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "captions/caption_lines.h"
#include "captions/caption_log.h"
#include "common/constants.h"

namespace {

const QString kPageFileFormat = QStringLiteral("parlanta_caption_ui_%1.html");

// The page only holds the empty caption element; everything else comes with the sheet.
constexpr const char *kPage = "<!DOCTYPE html>\n"
			      "<html>\n"
			      "<head>\n"
			      "<meta charset=\"utf-8\">\n"
			      "<style>\n"
			      "\thtml, body {\n"
			      "\t\twidth: 100%;\n"
			      "\t\theight: 100%;\n"
			      "\t\tmargin: 0;\n"
			      "\t\tpadding: 0;\n"
			      "\t\toverflow: hidden;\n"
			      "\t\tbackground-color: transparent;\n"
			      "\t}\n"
			      "</style>\n"
			      "</head>\n"
			      "<body>\n"
			      "\t<div id=\"caption-text\"></div>\n"
			      "</body>\n"
			      "</html>";

const QString kCssTemplate = QStringLiteral(
	"body {   background-color: transparent;   margin: 0px auto;   overflow: hidden;   display: flex;   "
	"flex-direction: column;   justify-content: flex-end;   align-items: %1; } #caption-text {   "
	"background-color: rgba(%2, %3, %4, %5);   opacity: %6;   font-family: \"%7\", sans-serif;   "
	"font-size: %8px;   font-weight: %9;   color: rgba(%10, %11, %12, %13);   text-align: %14;   "
	"white-space: pre-wrap;   padding: 10px;   border-radius: 8px;   text-shadow:     -2px -2px 0 #000, "
	"2px -2px 0 #000,     -2px 2px 0 #000, 2px 2px 0 #000,     0px 4px 4px rgba(0,0,0,0.8); }");

const QString kHiddenRule = QStringLiteral(" #caption-text { display: none; }");
const QString kShownRule = QStringLiteral(" #caption-text { display: block; }");
const QString kTextRule = QStringLiteral(" #caption-text::after { content: \"%1\"; white-space: pre-wrap; }");

constexpr int kFractionDigits = 6;

QString fraction(double value)
{
	return QString::number(value, 'g', kFractionDigits);
}

QString flexAlignment(const QString &alignment)
{
	if (alignment == QLatin1String("left"))
		return QStringLiteral("flex-start");
	if (alignment == QLatin1String("right"))
		return QStringLiteral("flex-end");
	return QStringLiteral("center");
}

// The alignment comes from the settings file: only the three known words
// reach the sheet, so no value can add to it.
QString textAlignment(const QString &alignment)
{
	if (alignment == QLatin1String("left") || alignment == QLatin1String("right"))
		return alignment;
	return QStringLiteral("center");
}

// Makes the text safe inside a double-quoted CSS string: nothing in it may
// end the string or the rule. Every kind of line break ends a CSS string, so
// each becomes the string's line-break escape; CRLF counts as one break, as
// CSS itself reads it.
QString escapeCssString(const QString &text)
{
	QString escaped = text.left(Parlanta::kMaxCaptionLength);
	// Reverse solidi first, so the escapes added below are not doubled.
	escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
	escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
	escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
	escaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
	escaped.replace(QLatin1Char('\r'), QLatin1Char('\n'));
	escaped.replace(QLatin1Char('\f'), QLatin1Char('\n'));
	escaped.replace(QLatin1Char('\n'), QLatin1String("\\A "));
	escaped.replace(QLatin1Char('{'), QLatin1String("\\{"));
	escaped.replace(QLatin1Char('}'), QLatin1String("\\}"));
	escaped.replace(QLatin1Char(';'), QLatin1String("\\;"));
	// The host takes the sheet as a C string, which a NUL would end; CSS reads
	// a NUL as U+FFFD anyway.
	escaped.replace(QChar(u'\0'), QLatin1String("\\FFFD "));
	return escaped;
}

}

// The page is loaded into a browser source that is part of the stream, so it
// lives in the user's private runtime folder (owned by the user, mode 0700):
// in a shared temporary folder another local user could plant a page of their
// own under the predictable name. Empty when no such folder can be had.
QString CaptionManager::getBrowserHtmlPath(const QString &language) const
{
	const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
	return folder.isEmpty() ? QString() : QDir(folder).filePath(kPageFileFormat.arg(language));
}

void CaptionManager::updateBrowserSourceFiles(const LanguageCaptionState &state)
{
	const QString path = getBrowserHtmlPath(state.language);
	QFile file(path);
	if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
		kCaptionLog.warning("cannot write the caption page for '%s'", qUtf8Printable(state.language));
		return;
	}
	file.write(kPage);
}

// The two-digit placeholders go before %1 so that %1 never eats their start;
// the family goes last so that a name holding "%n" is written as it is, and
// is escaped as the caption is, since it sits in a CSS string too.
QString CaptionManager::styledTemplate(const CaptionStyle &style) const
{
	QString css = kCssTemplate;
	const QColor &textColor = style.textColor;
	const QColor &bgColor = style.bgColor;
	css.replace(QLatin1String("%14"), textAlignment(style.alignment));
	css.replace(QLatin1String("%13"), fraction(textColor.alphaF()));
	css.replace(QLatin1String("%12"), QString::number(textColor.blue()));
	css.replace(QLatin1String("%11"), QString::number(textColor.green()));
	css.replace(QLatin1String("%10"), QString::number(textColor.red()));
	css.replace(QLatin1String("%9"), style.bold() ? QLatin1String("bold") : QLatin1String("normal"));
	css.replace(QLatin1String("%8"), QString::number(style.fontPixelSize()));
	css.replace(QLatin1String("%6"), fraction(static_cast<float>(style.opacity) / 100.0f));
	css.replace(QLatin1String("%5"), fraction(bgColor.alphaF()));
	css.replace(QLatin1String("%4"), QString::number(bgColor.blue()));
	css.replace(QLatin1String("%3"), QString::number(bgColor.green()));
	css.replace(QLatin1String("%2"), QString::number(bgColor.red()));
	css.replace(QLatin1String("%1"), flexAlignment(style.alignment));
	css.replace(QLatin1String("%7"), escapeCssString(style.font.family()));
	return css;
}

QString CaptionManager::generateCss(const LanguageCaptionState &state) const
{
	const QString css = styledTemplate(state.style);
	const QString text = ownSourceText(state);
	if (text.isEmpty())
		return css + kHiddenRule;
	return css + kShownRule + kTextRule.arg(escapeCssString(text));
}

CaptionLook CaptionManager::captionLook(const LanguageCaptionState &state) const
{
	CaptionLook look;
	static_cast<CaptionStyle &>(look) = state.style;
	look.text = ownSourceText(state);
	return look;
}

void CaptionManager::setStyle(const CaptionStyle &style)
{
	const bool restack = CaptionLines::boxHeight(this->style) != CaptionLines::boxHeight(style) ||
			     this->style.position != style.position;
	this->style = style;
	if (restack && !states.isEmpty())
		schedulePlacement();
	// Only the style changes; each source keeps the text it shows.
	for (LanguageCaptionState &state : states) {
		state.style = styleFor(state.language);
		pushContent(state);
	}
}

// In the lower third at a side, the box stands at that side of its source.
CaptionStyle CaptionManager::styleFor(const QString &language) const
{
	const auto it = languageLooks.constFind(language);
	CaptionStyle own = it == languageLooks.cend() ? style : style.with(*it);
	if (own.position == CaptionStyle::kLowerThirdLeft)
		own.alignment = CaptionStyle::kLeft;
	else if (own.position == CaptionStyle::kLowerThirdRight)
		own.alignment = CaptionStyle::kRight;
	return own;
}

// Sources of the languages whose look changed are restyled; the stack follows their boxes' heights.
void CaptionManager::setLanguageLooks(const CaptionLanguageLooks &looks)
{
	const CaptionLanguageLooks before = std::exchange(languageLooks, looks);
	for (LanguageCaptionState &state : states) {
		if (before.value(state.language) == looks.value(state.language))
			continue;
		state.style = styleFor(state.language);
		pushContent(state);
	}
	if (!states.isEmpty())
		schedulePlacement();
}
