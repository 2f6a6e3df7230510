// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <algorithm>

#include <QColor>
#include <QFont>
#include <QLatin1StringView>
#include <QMap>
#include <QString>

// What a caption language may look like apart from the others: its font
// (with its size) and colours, and where it stands (empty: in the stack of
// the others).
struct CaptionLanguageLook {
	QFont font;
	QColor textColor;
	QColor bgColor;
	QString position = QString();

	bool operator==(const CaptionLanguageLook &other) const
	{
		return font == other.font && textColor == other.textColor && bgColor == other.bgColor &&
		       position == other.position;
	}
	bool operator!=(const CaptionLanguageLook &other) const { return !(*this == other); }
};

// By language code; a language without an entry looks like all the others.
using CaptionLanguageLooks = QMap<QString, CaptionLanguageLook>;

// How captions look in the scene, as the user sets it: the settings keep it,
// the caption manager writes it into each caption page's sheet and into the
// plug-in's own caption sources. A new user starts from the initial values.
struct CaptionStyle {
	static constexpr QLatin1StringView kLeft{"left"};
	static constexpr QLatin1StringView kCenter{"center"};
	static constexpr QLatin1StringView kRight{"right"};
	// Where the stack of caption languages stands on the canvas: at the
	// bottom centre growing upwards, at the top centre growing downwards, or
	// in the lower third at the left or the right edge (the box then stands
	// at that side of its source).
	static constexpr QLatin1StringView kBottomCentre{"bottomCentre"};
	static constexpr QLatin1StringView kTopCentre{"topCentre"};
	static constexpr QLatin1StringView kLowerThirdLeft{"lowerThirdLeft"};
	static constexpr QLatin1StringView kLowerThirdRight{"lowerThirdRight"};
	static constexpr int kMinOpacity = 0;
	static constexpr int kMaxOpacity = 100;
	// A font measured in pixels is drawn at this size too.
	static constexpr int kDefaultFontSize = 40;
	// Font weights above this are drawn bold.
	static constexpr int kBoldWeightAbove = 500;
	// Lines of one caption on screen at once: broadcast captions show two.
	static constexpr int kMinLines = 1;
	static constexpr int kMaxLines = 3;
	static constexpr int kDefaultLines = 2;
	// The width of a line, in characters of the caption's font: 32 to 42 is
	// what viewers know from broadcast and platform captions.
	static constexpr int kMinCharsPerLine = 10;
	static constexpr int kMaxCharsPerLine = 80;
	static constexpr int kDefaultCharsPerLine = 42;

	QString alignment = kCenter; // one of the three above
	QColor textColor = QColor(255, 255, 255);
	QColor bgColor = QColor(0, 0, 0, 0);
	int opacity = kMaxOpacity; // percent, of the whole caption box
	QFont font = defaultFont();
	int lines = kDefaultLines;
	int charsPerLine = kDefaultCharsPerLine;
	QString position = kBottomCentre; // one of the four above

	static QFont defaultFont()
	{
		QFont font(QStringLiteral("-apple-system"));
		font.setPointSize(kDefaultFontSize);
		font.setWeight(QFont::DemiBold);
		font.setItalic(false);
		return font;
	}

	static bool isAlignment(const QString &value) { return value == kLeft || value == kCenter || value == kRight; }
	static bool isPosition(const QString &value)
	{
		return value == kBottomCentre || value == kTopCentre || value == kLowerThirdLeft ||
		       value == kLowerThirdRight;
	}
	static int clampedOpacity(int value) { return std::clamp(value, kMinOpacity, kMaxOpacity); }
	static int clampedLines(int value) { return std::clamp(value, kMinLines, kMaxLines); }
	static int clampedCharsPerLine(int value) { return std::clamp(value, kMinCharsPerLine, kMaxCharsPerLine); }

	// The page sizes its font in pixels: the font's point size is taken as
	// pixels, and a font measured in pixels gets the default size.
	int fontPixelSize() const { return font.pointSize() > 0 ? font.pointSize() : kDefaultFontSize; }
	bool bold() const { return font.weight() > kBoldWeightAbove; }

	CaptionLanguageLook look() const { return {font, textColor, bgColor, QString()}; }
	// This style with a language's own font, colours and place.
	CaptionStyle with(const CaptionLanguageLook &look) const
	{
		CaptionStyle style = *this;
		style.font = look.font;
		style.textColor = look.textColor;
		style.bgColor = look.bgColor;
		if (isPosition(look.position))
			style.position = look.position;
		return style;
	}

	bool operator==(const CaptionStyle &other) const
	{
		return alignment == other.alignment && textColor == other.textColor && bgColor == other.bgColor &&
		       opacity == other.opacity && font == other.font && lines == other.lines &&
		       charsPerLine == other.charsPerLine && position == other.position;
	}
};
