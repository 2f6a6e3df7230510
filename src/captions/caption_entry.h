// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include <QString>
#include <QtGlobal>

// One caption waiting in a language's queue.
struct CaptionEntry {
	QString text;
	int32_t displayMs = 0; // always within the display-time bounds
	int32_t clipId = 0;    // the speech clip the caption belongs to
	qint64 arrivedMs = 0;  // on the manager's clock
};
