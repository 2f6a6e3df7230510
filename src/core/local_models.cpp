// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/local_models.h"

#include <sys/resource.h>

#include <QFileInfo>
#include <QProcess>

#include "common/log_text.h"
#include "common/logger.h"
#include "core/local_service.h"

namespace {

// Runs the service's executable as a short-lived child, either to list languages or to fetch
// models, and turns its output and exit into signals. The pointer to each process also marks that
// request as busy; its finish handler clears it before reporting the outcome, so a slot may ask
// again at once. QProcess does not emit finished for a process that failed to start, which is why
// errorOccurred leads to the same handler.
constexpr Logger kLog{"LocalModels: "};
// The service's exit code for a command line it does not accept.
constexpr int kExitBadCommandLine = 2;

// Splitting yields at least one part even for empty text, so last() is valid and silence gives an
// empty string.
QString lastLine(const QByteArray &text)
{
	const QList<QByteArray> lines = text.trimmed().split('\n');
	return QString::fromUtf8(lines.last()).trimmed();
}

}

LocalModels::LocalModels(QObject *parent) : QObject(parent) {}

LocalModels::~LocalModels()
{
	// Neither outlives the dock: a listing ends by itself, a fetch is cut.
	for (QProcess *process : {listing, preparing}) {
		if (!process)
			continue;
		// Disconnected before the kill, or the wait would run the finish handlers and emit signals
		// from an object being destroyed.
		process->disconnect(this);
		process->kill();
		process->waitForFinished(LocalService::kStopTimeoutMs);
	}
}

// Returns nullptr when there is no executable to run; a start that fails later is reported through
// errorOccurred instead.
QProcess *LocalModels::run(const QStringList &arguments, const QString &modelFolder)
{
	const QString path = program.isEmpty() ? LocalService::locate() : program;
	if (path.isEmpty() || !QFileInfo(path).isExecutable())
		return nullptr;
	auto *process = new QProcess(this);
	QStringList all = arguments;
	if (!modelFolder.isEmpty())
		all << QStringLiteral("--models") << modelFolder;
	process->setStandardInputFile(QProcess::nullDevice());
	// The modifier runs in the child, so the service's priority drops and OBS keeps its own.
	process->setChildProcessModifier(
		[] { setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + LocalService::kNiceIncrement); });
	process->start(path, all);
	return process;
}

QString LocalModels::failureOf(QProcess *process, int exitCode) const
{
	const QString said = lastLine(process->readAllStandardError());
	// Tested first: a process that never started has no exit code, and the -1 its handler passes
	// would be reported as one.
	if (process->error() == QProcess::FailedToStart)
		return QStringLiteral("the local service could not be started: %1").arg(process->errorString());
	if (process->exitStatus() == QProcess::NormalExit && exitCode == kExitBadCommandLine)
		return QStringLiteral("this version of the local service does not know the option (%1)").arg(said);
	return QStringLiteral("the local service ended with exit code %1: %2").arg(exitCode).arg(said);
}

void LocalModels::list(const QString &modelFolder)
{
	if (listing)
		return;
	listing = run({QStringLiteral("--languages")}, modelFolder);
	if (!listing) {
		// Emitted before list() returns, unlike the other outcomes, which come through the event
		// loop.
		emit listFailed(QStringLiteral("the local service is not installed"));
		return;
	}
	connect(listing, &QProcess::finished, this, [this](int exitCode) { onListFinished(exitCode); });
	connect(listing, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
		if (error == QProcess::FailedToStart)
			onListFinished(-1);
	});
}

void LocalModels::onListFinished(int exitCode)
{
	QProcess *process = listing;
	listing = nullptr;
	process->disconnect(this);
	// Deleted later, because this runs inside the process's own signal and its output is still
	// read below.
	process->deleteLater();
	if (process->error() == QProcess::FailedToStart || process->exitStatus() != QProcess::NormalExit ||
	    exitCode != 0) {
		const QString reason = failureOf(process, exitCode);
		kLog.warning("cannot list the languages: %s", LogText::printable(reason).constData());
		emit listFailed(reason);
		return;
	}
	LocalLanguages languages;
	for (const QByteArray &line : process->readAllStandardOutput().split('\n')) {
		LocalLanguage language;
		if (LocalLanguage::parse(QString::fromUtf8(line).trimmed(), &language))
			languages.append(language);
	}
	// Replaced on success alone: after a failed listing the previous languages remain.
	served = languages;
	listKnown = true;
	kLog.info("the local service serves %lld languages", static_cast<long long>(served.size()));
	emit listed(served);
}

void LocalModels::prepare(const QStringList &codes, const QString &modelFolder)
{
	if (preparing)
		return;
	fetch.clear();
	cancelled = false;
	preparing = run({QStringLiteral("--prepare"), codes.join(QLatin1Char(','))}, modelFolder);
	if (!preparing) {
		emit prepareFailed(QStringLiteral("the local service is not installed"));
		return;
	}
	kLog.info("preparing %s", qUtf8Printable(codes.join(QLatin1Char(','))));
	connect(preparing, &QProcess::readyReadStandardOutput, this, &LocalModels::onPrepareOutput);
	connect(preparing, &QProcess::finished, this, [this](int exitCode) { onPrepareFinished(exitCode); });
	connect(preparing, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
		if (error == QProcess::FailedToStart)
			onPrepareFinished(-1);
	});
}

void LocalModels::cancel()
{
	if (!preparing)
		return;
	cancelled = true;
	// This only asks the process to end. isPreparing() stays true until it has, and
	// prepareCancelled() follows then.
	preparing->terminate();
}

void LocalModels::onPrepareOutput()
{
	bool moved = false;
	// Takes whole lines; a partial one stays in the process's buffer until its rest arrives.
	while (preparing->canReadLine())
		moved |= fetch.take(QString::fromUtf8(preparing->readLine()));
	if (moved)
		emit progress(fetch.received(), fetch.total());
}

void LocalModels::onPrepareFinished(int exitCode)
{
	QProcess *process = preparing;
	// Reads what came with the exit while the pointer is still set: a last "missing" line can
	// decide the outcome below.
	onPrepareOutput();
	preparing = nullptr;
	process->disconnect(this);
	process->deleteLater();
	// Checked before the exit status, since a terminated process would otherwise count as failed.
	if (cancelled) {
		emit prepareCancelled();
		return;
	}
	const bool ended = process->error() != QProcess::FailedToStart && process->exitStatus() == QProcess::NormalExit;
	// Exit code 1 is a result too if the service named what is missing: with one "missing" line,
	// prepared() carries that one entry; with none, it is a failure.
	if (ended && (exitCode == 0 || (exitCode == 1 && !fetch.missing().isEmpty()))) {
		emit prepared(fetch.missing());
		return;
	}
	const QString reason = failureOf(process, exitCode);
	kLog.warning("preparing failed: %s", LogText::printable(reason).constData());
	emit prepareFailed(reason);
}
