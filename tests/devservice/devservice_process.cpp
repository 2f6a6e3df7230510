// SPDX-License-Identifier: GPL-2.0-or-later
#include "devservice_process.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

constexpr int kStopTimeoutMs = 10000;

}

const QString DevServiceProcess::kKey = QStringLiteral("dev_test_7c41e9");

DevServiceProcess::~DevServiceProcess()
{
	if (process.state() != QProcess::NotRunning) {
		process.kill();
		process.waitForFinished();
	}
}

bool DevServiceProcess::start(const QStringList &arguments, int timeoutMs)
{
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert(QStringLiteral("PARLANTA_DEVSERVICE_KEY"), kKey);
	process.setProcessEnvironment(environment);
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
