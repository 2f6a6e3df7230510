#include "support/log_capture.h"

#include <cstdarg>
#include <cstdio>

#include <util/base.h>

LogCapture::LogCapture()
{
	base_set_log_handler(&LogCapture::handler, this);
}

LogCapture::~LogCapture()
{
	base_set_log_handler(nullptr, nullptr);
}

void LogCapture::handler(int, const char *format, va_list args, void *param)
{
	char line[8192];
	vsnprintf(line, sizeof(line), format, args);
	auto *self = static_cast<LogCapture *>(param);
	QMutexLocker lock(&self->mutex);
	fprintf(stderr, "%s\n", line);
	self->captured.append(QString::fromUtf8(line));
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
