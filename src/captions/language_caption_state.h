// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include <QList>
#include <QString>

#include <obs.hpp>

#include "captions/caption_entry.h"
#include "captions/caption_page_run.h"
#include "common/caption_style.h"

class QTimer;

// How many captions may wait behind the one shown.
inline constexpr int32_t kDefaultMaxQueueSize = 3;

// What the caption manager keeps for one caption language: everything a
// caption needs on its way from the queue to the screen, so that the manager
// finds the state once for each caption, timer tick or clip report and works
// on it from there. A value that the manager's map may copy: the timers are
// owned by the manager, and each copy holds a reference of its own to the
// source, given back when it goes.
struct LanguageCaptionState {
	QString language;
	QString displayName;
	OBSSource source; // none until the manager has found or made it
	QString sourceName;
	// The user's text source the captions are written into, by name; empty:
	// they are drawn by the plug-in's caption source.
	QString textSource;
	// The manager's style with the language's own look.
	CaptionStyle style;
	QString currentText;       // empty: nothing is shown
	QList<CaptionEntry> queue; // oldest first
	int32_t maxQueueSize = kDefaultMaxQueueSize;
	QTimer *displayTimer = nullptr;
	QTimer *clearTimer = nullptr;
	// The caption on the display timer, on the manager's clock: when it went
	// on screen, the least time it must stay to be read, and when it goes.
	qint64 shownSinceMs = 0;
	qint64 shownReadableMs = 0;
	qint64 shownUntilMs = 0;
	// By when a newer caption must be up for the captions dropped unseen
	// since this one went up; -1 when none was.
	qint64 catchUpByMs = -1;
	CaptionPageRun pageRun;
};
