// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/logger.h"

#include <cstdarg>
#include <cstdio>

#include <util/base.h>

namespace {

constexpr const char *kTag = "[parlanta-obs] ";
// Counts the terminating null, so vsnprintf cuts a longer message to 4095 bytes.
constexpr size_t kMaxLineLength = 4096;

void write(int level, const char *speaker, const char *format, va_list args)
{
	char message[kMaxLineLength];
	vsnprintf(message, sizeof(message), format, args);
	// The finished message goes in as an argument, so a percent sign in it is not read as a format
	// again.
	blog(level, "%s%s%s", kTag, speaker, message);
}

}

// Each level's method collects its arguments into a va_list, the form write() can pass on.
#define PARLANTA_LOG_AT(name, level)                     \
	void Logger::name(const char *format, ...) const \
	{                                                \
		va_list args;                            \
		va_start(args, format);                  \
		write(level, speaker, format, args);     \
		va_end(args);                            \
	}

PARLANTA_LOG_AT(error, LOG_ERROR)
PARLANTA_LOG_AT(warning, LOG_WARNING)
PARLANTA_LOG_AT(info, LOG_INFO)
PARLANTA_LOG_AT(debug, LOG_DEBUG)
