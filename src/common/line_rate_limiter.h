// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QString>

// Lets a few log lines a window through per key and counts the ones left
// out, so that a chatty or broken peer cannot fill the host's log. The keys
// should be few (languages that are set up, for example): each one is kept.
class LineRateLimiter {
public:
	LineRateLimiter(int linesPerWindow, qint64 windowMs);

	// True when a line for key may be written now. leftOut is then the number
	// of lines for key that were refused since the last one let through.
	bool admit(const QString &key, qint64 &leftOut);

private:
	struct Window {
		qint64 startMs = 0;
		int lines = 0;
		qint64 leftOut = 0;
	};

	int linesPerWindow;
	qint64 windowMs;
	QElapsedTimer clock;
	QHash<QString, Window> windows;
};
