// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/line_rate_limiter.h"

// Keeps a separate window for each key, opened by a call for that key and not by fixed clock
// times.
LineRateLimiter::LineRateLimiter(int linesPerWindow, qint64 windowMs)
	: linesPerWindow(linesPerWindow), windowMs(windowMs)
{
	clock.start();
}

bool LineRateLimiter::admit(const QString &key, qint64 &leftOut)
{
	const qint64 nowMs = clock.elapsed();
	auto it = windows.find(key);
	if (it == windows.end())
		it = windows.insert(key, Window{nowMs, 0, 0});
	if (nowMs - it->startMs >= windowMs) {
		it->startMs = nowMs;
		// leftOut is kept here, so the next admitted line still reports the refused ones.
		it->lines = 0;
	}
	if (it->lines >= linesPerWindow) {
		++it->leftOut;
		return false;
	}
	++it->lines;
	leftOut = it->leftOut;
	it->leftOut = 0;
	return true;
}
