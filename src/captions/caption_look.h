// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QString>

#include <obs.h>

#include "common/caption_defaults.h"

// Font weights above this are drawn bold.
inline constexpr int kBoldWeightAbove = 500;

// What the plug-in's own caption source draws: the text and the style the
// caption page's sheet carries, kept in the source's settings.
struct CaptionLook {
	QString text;
	QString alignment = CaptionDefaults::kAlignment;
	QColor textColor = CaptionDefaults::textColor();
	QColor bgColor = CaptionDefaults::bgColor();
	int opacity = CaptionDefaults::kOpacity; // percent, of the whole caption box
	QString fontFamily = CaptionDefaults::font().family();
	int fontSize = CaptionDefaults::kFontSize; // pixels
	int fontWeight = CaptionDefaults::font().weight();

	static CaptionLook fromSettings(obs_data_t *settings);
	void writeTo(obs_data_t *settings) const;
};
