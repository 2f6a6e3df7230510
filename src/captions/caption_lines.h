// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include "common/caption_style.h"

// How a caption is broken into lines and pages: the plug-in's caption source
// wraps at the set characters per line, measured in its font, and shows at
// most the set lines at once; a longer caption becomes pages that are shown
// one after another. The caption painter and the caption manager both break
// lines here, so that a page the manager cuts is a page the painter draws.
// Text sources of the user's and the closed captions have no font of ours:
// they break by counting characters. Safe on any thread.
class CaptionLines {
public:
	// The caption box's padding around its text, on every side.
	static constexpr int kPadding = 10;

	// The font the caption is drawn with: the style's family, falling back to
	// a sans-serif face as a browser does, its size in pixels.
	static QFont fontOf(const CaptionStyle &style);
	// How wide a line may be in an area that wide: the set characters per line
	// of the font, and never wider than the area less the box's padding.
	static int wrapWidth(const CaptionStyle &style, int areaWidth);
	// The height of a box of the set lines, padding included: what a caption
	// source takes in the scene.
	static int boxHeight(const CaptionStyle &style);
	// The caption's pages, each of at most the set lines of the source's font
	// at its wrap width; one page for a caption that fits, none for an empty one.
	static QStringList pages(const QString &text, const CaptionStyle &style, int areaWidth);
	// The same by characters: lines of at most `columns` characters, broken
	// between words where a word fits, and pages of at most `lines` of them.
	// A page's lines are joined by line feeds.
	static QStringList pagesByColumns(const QString &text, int columns, int lines);
	// How long each page is shown of a caption shown for `displayMs`: shares
	// of it as long as the pages' texts, together exactly `displayMs`.
	static QList<int> pageTimes(const QStringList &pages, int displayMs);
};
