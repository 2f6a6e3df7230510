// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_look.h"

#include <algorithm>

namespace {

// The weights a font can take.
constexpr int kMinFontWeight = 1;
constexpr int kMaxFontWeight = 1000;

namespace Key {
// Reading and writing share these keys, and saved settings hold them too: a renamed key would
// leave the stored value unread and bring back the fallback.
constexpr const char *text = "text";
constexpr const char *alignment = "alignment";
constexpr const char *textColor = "text_color";
constexpr const char *bgColor = "bg_color";
constexpr const char *opacity = "opacity";
constexpr const char *fontFamily = "font_family";
constexpr const char *fontSize = "font_size";
constexpr const char *fontWeight = "font_weight";
constexpr const char *lines = "lines";
constexpr const char *charsPerLine = "chars_per_line";
}

// The host's colour settings hold 0xAABBGGRR, as its colour pickers write them.
long long hostColor(const QColor &color)
{
	// Alpha is widened before the shift because 255 << 24 does not fit a 32-bit int. Opaque red
	// 0x12, green 0x34, blue 0x56 becomes 0xFF563412.
	return (static_cast<long long>(color.alpha()) << 24) | (color.blue() << 16) | (color.green() << 8) |
	       color.red();
}

QColor fromHostColor(long long value)
{
	// The mask keeps each channel within 0 to 255, whatever bits the stored number has above the
	// lowest 32.
	const auto channel = [value](int shift) { return static_cast<int>((value >> shift) & 0xff); };
	return QColor(channel(0), channel(8), channel(16), channel(24));
}

// Asks whether a value was set rather than whether it is empty, so a stored empty string is kept.
// A default registered in the settings does not count as set, and `fallback` wins over it. intOr()
// and colorOr() treat a stored 0 the same way.
QString stringOr(obs_data_t *settings, const char *key, const QString &fallback)
{
	return obs_data_has_user_value(settings, key) ? QString::fromUtf8(obs_data_get_string(settings, key))
						      : fallback;
}

int intOr(obs_data_t *settings, const char *key, int fallback)
{
	return obs_data_has_user_value(settings, key) ? static_cast<int>(obs_data_get_int(settings, key)) : fallback;
}

QColor colorOr(obs_data_t *settings, const char *key, const QColor &fallback)
{
	return obs_data_has_user_value(settings, key) ? fromHostColor(obs_data_get_int(settings, key)) : fallback;
}

}

CaptionLook CaptionLook::fromSettings(obs_data_t *settings)
{
	// A default-made look supplies the fallback for each style field, so settings with nothing
	// stored give the default style.
	const CaptionLook initial;
	CaptionLook look;
	// The text has no fallback: when none is stored, the look simply has an empty text.
	look.text = QString::fromUtf8(obs_data_get_string(settings, Key::text));
	look.alignment = stringOr(settings, Key::alignment, initial.alignment);
	look.textColor = colorOr(settings, Key::textColor, initial.textColor);
	look.bgColor = colorOr(settings, Key::bgColor, initial.bgColor);
	look.opacity = intOr(settings, Key::opacity, initial.opacity);
	look.font.setFamily(stringOr(settings, Key::fontFamily, initial.font.family()));
	// The settings are the user's to edit: a size no font can have draws at
	// the default size, a weight is brought into the range fonts have.
	const int size = intOr(settings, Key::fontSize, initial.fontPixelSize());
	look.font.setPointSize(size > 0 ? size : CaptionStyle::kDefaultFontSize);
	const int weight = intOr(settings, Key::fontWeight, initial.font.weight());
	// Clamped as a plain int before the cast to the enum: 0 becomes 1 and 1200 becomes 1000.
	look.font.setWeight(static_cast<QFont::Weight>(std::clamp(weight, kMinFontWeight, kMaxFontWeight)));
	look.lines = CaptionStyle::clampedLines(intOr(settings, Key::lines, initial.lines));
	look.charsPerLine = CaptionStyle::clampedCharsPerLine(intOr(settings, Key::charsPerLine, initial.charsPerLine));
	return look;
}

// Stores every field that fromSettings() reads, defaults included, so reading the same settings
// back uses no fallback. The temporary UTF-8 arrays live until each call returns, and the settings
// keep their own copy of the string.
void CaptionLook::writeTo(obs_data_t *settings) const
{
	obs_data_set_string(settings, Key::text, text.toUtf8().constData());
	obs_data_set_string(settings, Key::alignment, alignment.toUtf8().constData());
	obs_data_set_int(settings, Key::textColor, hostColor(textColor));
	obs_data_set_int(settings, Key::bgColor, hostColor(bgColor));
	obs_data_set_int(settings, Key::opacity, opacity);
	obs_data_set_string(settings, Key::fontFamily, font.family().toUtf8().constData());
	obs_data_set_int(settings, Key::fontSize, fontPixelSize());
	obs_data_set_int(settings, Key::fontWeight, font.weight());
	// Written as held, without clamping; fromSettings() brings this and the characters per line
	// into range when they are read.
	obs_data_set_int(settings, Key::lines, lines);
	obs_data_set_int(settings, Key::charsPerLine, charsPerLine);
}
