// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The service's own lines on stderr, each starting with "parlanta-devservice: "
// and its level. The service is no part of the plug-in, so it does not write
// through the plug-in's logger. Keys are never passed here.
class ServiceLog {
public:
	static void setVerbose(bool on);

	static void error(const char *format, ...) __attribute__((format(printf, 1, 2)));
	static void warning(const char *format, ...) __attribute__((format(printf, 1, 2)));
	static void info(const char *format, ...) __attribute__((format(printf, 1, 2)));
	// Written only with --verbose: one line per message is too much for a demonstration.
	static void debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
};
