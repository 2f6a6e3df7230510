// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/log_capture.h"

#include <cstdarg>
#include <cstdio>

#include <util/base.h>

namespace {

// libobs reads its handler and parameter without a lock, so a thread of the
// host may still be inside the handler, with the old parameter, after a capture
// has gone. The handler therefore finds the live capture here, under this lock.
QMutex activeMutex;
LogCapture *active = nullptr;

}

LogCapture::LogCapture()
{
	QMutexLocker lock(&activeMutex);
	active = this;
	base_set_log_handler(&LogCapture::handler, nullptr);
}

LogCapture::~LogCapture()
{
	QMutexLocker lock(&activeMutex);
	if (active != this)
		return;
	active = nullptr;
	base_set_log_handler(nullptr, nullptr);
}

void LogCapture::handler(int, const char *format, va_list args, void *)
{
	char line[8192];
	vsnprintf(line, sizeof(line), format, args);
	QMutexLocker activeLock(&activeMutex);
	fprintf(stderr, "%s\n", line);
	if (!active)
		return;
	QMutexLocker lock(&active->mutex);
	active->captured.append(QString::fromUtf8(line));
}

QStringList LogCapture::lines() const
{
	QMutexLocker lock(&mutex);
	return captured;
}

bool LogCapture::contains(const QString &text) const
{
	return count(text) > 0;
}

int LogCapture::count(const QString &text) const
{
	QMutexLocker lock(&mutex);
	int n = 0;
	for (const QString &line : captured)
		n += line.contains(text) ? 1 : 0;
	return n;
}

void LogCapture::clear()
{
	QMutexLocker lock(&mutex);
	captured.clear();
}
