// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QLatin1StringView>

// The caption style a new user starts with: the settings and the caption
// outputs both begin from these.
namespace CaptionDefaults {

inline constexpr QLatin1StringView kAlignment{"center"};
inline constexpr int kOpacity = 100;
// A font measured in pixels is drawn at this size too.
inline constexpr int kFontSize = 40;

inline QColor textColor()
{
	return QColor(255, 255, 255);
}

inline QColor bgColor()
{
	return QColor(0, 0, 0, 0);
}

inline QFont font()
{
	QFont font(QStringLiteral("-apple-system"));
	font.setPointSize(kFontSize);
	font.setWeight(QFont::DemiBold);
	font.setItalic(false);
	return font;
}

}
