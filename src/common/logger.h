// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The one way this module writes to the host's log: every line starts with
// "[parlanta-obs] " and the speaker's prefix ("Parlanta: ", "WSClient: ", ...).
class Logger {
public:
	explicit constexpr Logger(const char *speaker) : speaker(speaker) {}

	void error(const char *format, ...) const __attribute__((format(printf, 2, 3)));
	void warning(const char *format, ...) const __attribute__((format(printf, 2, 3)));
	void info(const char *format, ...) const __attribute__((format(printf, 2, 3)));
	void debug(const char *format, ...) const __attribute__((format(printf, 2, 3)));

private:
	const char *speaker;
};

// Lines of the module itself, with no speaker after the tag.
inline constexpr Logger kModuleLog{""};
// Lines of the controller.
inline constexpr Logger kPluginLog{"Parlanta: "};
