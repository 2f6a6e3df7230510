// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/service_log.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Formats printf-style messages and writes them to stderr through one shared helper; only debug
// lines depend on the verbose flag, which starts off and affects later calls alone.
bool verbose = false;

void writeLine(const char *level, const char *format, va_list arguments)
{
	// vsnprintf() cuts the text to 1023 characters and a terminating null, so a longer message
	// loses its end but still gets its newline.
	char text[1024];
	std::vsnprintf(text, sizeof(text), format, arguments);
	std::fprintf(stderr, "parlanta-devservice: %s: %s\n", level, text);
}

}

void ServiceLog::setVerbose(bool on)
{
	verbose = on;
}

void ServiceLog::error(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	writeLine("error", format, arguments);
	va_end(arguments);
}

void ServiceLog::warning(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	writeLine("warning", format, arguments);
	va_end(arguments);
}

void ServiceLog::info(const char *format, ...)
{
	va_list arguments;
	va_start(arguments, format);
	writeLine("info", format, arguments);
	va_end(arguments);
}

void ServiceLog::debug(const char *format, ...)
{
	if (!verbose)
		return;
	va_list arguments;
	va_start(arguments, format);
	writeLine("debug", format, arguments);
	va_end(arguments);
}
