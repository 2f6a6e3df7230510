// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// The real parlanta-devservice as a child process of the test, on a port the
// system chooses, with the test's key in its environment.
class DevServiceProcess {
public:
	static const QString kKey;

	DevServiceProcess() = default;
	~DevServiceProcess();

	DevServiceProcess(const DevServiceProcess &) = delete;
	DevServiceProcess &operator=(const DevServiceProcess &) = delete;

	// The service's limit on open files (RLIMIT_NOFILE), set before it starts.
	void setOpenFileLimit(int files) { openFileLimit = files; }
	// Starts the service and waits for its "listening on" line.
	bool start(const QStringList &arguments, int timeoutMs);
	// Stops it with SIGTERM, as a user would, and waits for a clean end (under
	// the sanitizers, a leak report makes the end unclean).
	bool stop();

	QUrl url() const { return sessionUrl; }
	qint64 processId() const { return process.processId(); }
	bool running() const { return process.state() == QProcess::Running; }
	// Its resident memory and the processor time it has used, from /proc.
	qint64 residentBytes() const;
	double processorSeconds() const;
	// What it has written to stderr so far.
	QString log();

private:
	QProcess process;
	QUrl sessionUrl;
	QString stderrText;
	int openFileLimit = 0;
};
