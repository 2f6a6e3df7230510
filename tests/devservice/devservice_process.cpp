// SPDX-License-Identifier: GPL-2.0-or-later
#include "devservice_process.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QFile>
#include <QRegularExpression>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Runs the service as a child process and watches it from outside. start() launches it and blocks
// until a line on standard output gives the session URL, stop() ends it and judges how it ended,
// and two probes read its figures from /proc by process id, so they need a running child. Standard
// error gathers in one string, fed both by the ready-read signal and by log() itself.
constexpr int kStopTimeoutMs = 10000;

}

const QString DevServiceProcess::kKey = QStringLiteral("dev_test_7c41e9");

DevServiceProcess::~DevServiceProcess()
{
	// A test that fails early returns without stop(), so the child is killed and reaped here,
	// while the QProcess still exists.
	if (process.state() != QProcess::NotRunning) {
		process.kill();
		process.waitForFinished();
	}
}

bool DevServiceProcess::start(const QStringList &arguments, int timeoutMs)
{
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert(QStringLiteral("PARLANTA_DEVSERVICE_KEY"), kKey);
	// The suite never reaches the hub: it uses the models ./dev has fetched.
	environment.insert(QStringLiteral("HF_HUB_OFFLINE"), QStringLiteral("1"));
	process.setProcessEnvironment(environment);
	if (openFileLimit > 0) {
		const rlim_t files = static_cast<rlim_t>(openFileLimit);
		process.setChildProcessModifier([files] {
			const rlimit limit{files, files};
			::setrlimit(RLIMIT_NOFILE, &limit);
		});
	}
	// Read as it comes, so that a full pipe never holds the service up.
	QObject::connect(&process, &QProcess::readyReadStandardError, &process, [this] { log(); });
	process.start(QStringLiteral(PARLANTA_DEVSERVICE_PATH),
		      QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
	const QRegularExpression listening(
		QStringLiteral("^listening on (ws://127\\.0\\.0\\.1:\\d+/ws/audio-pipeline)$"));
	const QDeadlineTimer deadline(timeoutMs);
	while (!deadline.hasExpired()) {
		if (!process.canReadLine() && !process.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
			if (process.state() == QProcess::NotRunning)
				break;
			continue;
		}
		while (process.canReadLine()) {
			const QString line = QString::fromUtf8(process.readLine()).trimmed();
			const QRegularExpressionMatch match = listening.match(line);
			if (match.hasMatch()) {
				sessionUrl = QUrl(match.captured(1));
				return true;
			}
		}
	}
	qWarning("parlanta-devservice did not start: %s", qUtf8Printable(log()));
	return false;
}

bool DevServiceProcess::stop()
{
	process.terminate();
	return process.waitForFinished(kStopTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
	       process.exitCode() == 0;
}

QString DevServiceProcess::log()
{
	stderrText += QString::fromUtf8(process.readAllStandardError());
	return stderrText;
}

qint64 DevServiceProcess::residentBytes() const
{
	QFile status(QStringLiteral("/proc/%1/status").arg(process.processId()));
	if (!status.open(QIODevice::ReadOnly))
		return -1;
	// The kernel gives this figure in kB: "VmRSS: 5120 kB" becomes 5120 * 1024 = 5242880 bytes.
	for (const QByteArray &line : status.readAll().split('\n')) {
		if (line.startsWith("VmRSS:"))
			return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
	}
	return -1;
}

double DevServiceProcess::processorSeconds() const
{
	QFile stat(QStringLiteral("/proc/%1/stat").arg(process.processId()));
	if (!stat.open(QIODevice::ReadOnly))
		return -1;
	// Fields after the parenthesised name: utime and stime are the 12th and 13th.
	const QByteArray line = stat.readAll();
	// The name may itself hold spaces or parentheses, so the split starts two characters after the
	// last ')', which makes the process state field 0.
	const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
	return (fields.value(11).toDouble() + fields.value(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}
