// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

#include <obs.h>

#include "common/caption_style.h"

// What the plug-in's own caption source draws: the text and the style the
// caption page's sheet carries, kept in the source's settings. Of the font the
// settings keep the family, the size in pixels and the weight; the lines and
// characters per line are brought into their ranges.
struct CaptionLook : CaptionStyle {
	QString text;

	static CaptionLook fromSettings(obs_data_t *settings);
	void writeTo(obs_data_t *settings) const;
};
