// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

#include <obs-module.h>

#include "common/logger.h"

// Shared by the dock's sources: the locale lookup, the log speaker and the
// style sheets that more than one section uses.
namespace DockTexts {

inline QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

// A message in red, as the status line shows errors.
inline QString red(const QString &escapedHtml)
{
	return QStringLiteral("<span style='color:red'>%1</span>").arg(escapedHtml);
}

inline QString escapedPrefix(const QString &message, qsizetype length)
{
	return message.left(length).toHtmlEscaped();
}

inline constexpr Logger kLog{"PluginDock: "};

inline constexpr const char *kGreenButton = "QPushButton { background-color: #4CAF50; color: white; "
					    "border-radius: 4px; padding: 6px 14px; font-weight: bold; }";
inline constexpr const char *kGreyButton =
	"QPushButton { background-color: #555; color: #888; border-radius: 4px; padding: 6px 14px; }";
inline constexpr const char *kRedButton = "QPushButton { background-color: #f44336; color: white; "
					  "border-radius: 4px; padding: 6px 14px; font-weight: bold; }";
inline constexpr const char *kGreyCounter = "color: gray; font-size: 11px;";
inline constexpr const char *kOrangeCounter = "color: orange; font-size: 11px;";

}
