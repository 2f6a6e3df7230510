// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>

// A strict reader of the SubRip and WebVTT files the transcript writer makes:
// a file that is cut inside a cue, or has a malformed block, does not parse.
struct SubtitleCue {
	qint64 startMs = 0;
	qint64 endMs = 0;
	QString text; // as shown: WebVTT's character references resolved
};

struct SubtitleFile {
	bool valid = false;
	QString error;
	QList<SubtitleCue> cues;

	static SubtitleFile readSrt(const QString &path);
	static SubtitleFile readVtt(const QString &path);
};
