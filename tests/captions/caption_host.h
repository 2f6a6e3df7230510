// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <obs.h>

#include "captions/caption_look.h"

class CaptionManager;

// Reading back what the caption manager gave the host.
namespace CaptionHost {

// Registers a stand-in of the host's browser source, which this process
// lacks, so that caption managers made afterwards take the browser path.
void registerBrowserStandIn();

// Makes the caption manager write its page files into this test's own folder.
bool usePageFolder(const QTemporaryDir &folder);

// The host as the caption manager's suites need it: headless libobs without
// video, the page files in the test's own folder, and the browser path (the
// plug-in's own caption source has suites of its own).
bool startBrowserHost(const QTemporaryDir &pageFolder);

// The settings of the source of that name, or null when the host has none.
obs_data_t *settingsOf(const QString &sourceName);
QString cssOf(const QString &sourceName);
// The text a caption sheet shows, or an empty string when it hides the caption.
// Only for texts that need no escaping.
QString shownText(const QString &css);
// The text the sheet of the source of that name shows.
QString shownOn(const QString &sourceName);
bool exists(const QString &sourceName);

// What the manager makes for a language from the language's state (a blank
// state's, for a language it has none of).
QString sheetOf(const CaptionManager &manager, const QString &language);
CaptionLook lookOf(const CaptionManager &manager, const QString &language);

}
