// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMutex>
#include <QStringList>

// Collects the lines written through libobs's log while it is alive, so that a
// test can check what the module logged (and what it must never log).
class LogCapture {
public:
	LogCapture();
	~LogCapture();

	QStringList lines() const;
	bool contains(const QString &text) const;
	int count(const QString &text) const;
	void clear();

private:
	static void handler(int level, const char *format, va_list args, void *param);

	mutable QMutex mutex;
	QStringList captured;
};
