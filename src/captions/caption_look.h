// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QString>

#include <obs.h>

// Captions are cut to this many UTF-16 code units, on the page and in the
// caption source alike.
inline constexpr int kMaxCaptionLength = 500;
// Font weights above this are drawn bold.
inline constexpr int kBoldWeightAbove = 500;
// The size a font measured in pixels (no point size) is drawn at.
inline constexpr int kDefaultCaptionFontSize = 40;

// What the plug-in's own caption source draws: the text and the style the
// caption page's sheet carries, kept in the source's settings.
struct CaptionLook {
	QString text;
	QString alignment = QStringLiteral("center");
	QColor textColor = QColor(255, 255, 255);
	QColor bgColor = QColor(0, 0, 0, 0);
	int opacity = 100; // percent, of the whole caption box
	QString fontFamily = QStringLiteral("-apple-system");
	int fontSize = kDefaultCaptionFontSize; // pixels
	int fontWeight = 600;

	static CaptionLook fromSettings(obs_data_t *settings);
	void writeTo(obs_data_t *settings) const;
};
