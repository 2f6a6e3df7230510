// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/local_service.h"

#include <array>

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include "common/log_text.h"
#include "common/logger.h"

namespace {

// Keeps the local service running as a child process and reports its life through signals. A start
// launches it and waits in Starting until it prints its listening line, which makes it Running and
// hands out its address and key. If it ends while Running, it passes through Waiting to a new
// launch on the same port with the same key, until the restarts are used up. Failures go through
// stop(), which returns to Idle. The handlers read state to tell these cases apart, so it must be
// set before a process is started or let go.
constexpr Logger kLog{"LocalService: "};
constexpr int kKeyBytes = 32;
constexpr int kRestartBaseDelayMs = 1000;
constexpr int kKillWaitMs = 1000;
constexpr qsizetype kStderrKept = 2048;
constexpr const char *kOverrideVariable = "PARLANTA_LOCAL_SERVICE";
// The service's exit code for a command line it does not accept.
constexpr int kExitBadCommandLine = 2;

// Anchored at both ends, so that no other output passes for it; the first group is the whole
// address, the second the port.
const QRegularExpression
	kListeningLine(QStringLiteral("^listening on (ws://127\\.0\\.0\\.1:(\\d+)/ws/audio-pipeline)$"));

// Draws 32 bytes as eight 32-bit words from the system's generator and writes them as 64
// hexadecimal digits, plain text that fits an environment variable.
QByteArray freshKey()
{
	std::array<quint32, kKeyBytes / sizeof(quint32)> words;
	QRandomGenerator::system()->fillRange(words.data(), words.size());
	return QByteArray(reinterpret_cast<const char *>(words.data()), kKeyBytes).toHex();
}

// Asks the loader which file holds one of this code's own functions. That gives the plug-in's
// folder, where the application's path would give that of OBS.
QString moduleFolder()
{
	Dl_info info = {};
	if (dladdr(reinterpret_cast<void *>(&LocalService::locate), &info) == 0 || !info.dli_fname)
		return QString();
	return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

}

LocalService::LocalService(QObject *parent) : QObject(parent)
{
	startTimer = new QTimer(this);
	startTimer->setSingleShot(true);
	connect(startTimer, &QTimer::timeout, this, &LocalService::onStartTimeout);
	restartTimer = new QTimer(this);
	restartTimer->setSingleShot(true);
	connect(restartTimer, &QTimer::timeout, this, [this] {
		// The port is non-zero once the service has listened. onFinished() uses this flag to tell
		// a port taken meanwhile from other early ends.
		onPreviousPort = port != 0;
		launch(port);
	});
}

LocalService::~LocalService()
{
	stopNow();
}

// The environment variable wins, then the plug-in's own folder, then the packaged one. The
// variable's path is returned unchecked; start() tests whether it can be executed.
QString LocalService::locate()
{
	const QString override = qEnvironmentVariable(kOverrideVariable);
	if (!override.isEmpty())
		return override;
	const QString name = QLatin1String(kExecutableName);
	const QString beside = moduleFolder() + QLatin1Char('/') + name;
	if (QFileInfo(beside).isExecutable())
		return beside;
	const QString packaged = QStringLiteral(PARLANTA_LOCAL_SERVICE_DIR "/") + name;
	if (QFileInfo(packaged).isExecutable())
		return packaged;
	return QString();
}

bool LocalService::isActive() const
{
	return state != State::Idle;
}

qint64 LocalService::processId() const
{
	return process ? process->processId() : 0;
}

void LocalService::start(const Options &startOptions)
{
	if (isActive())
		return;
	const QString path = program.isEmpty() ? locate() : program;
	if (path.isEmpty() || !QFileInfo(path).isExecutable()) {
		const QString named = path.isEmpty() ? QLatin1String(kExecutableName) : path;
		// The state is still Idle here, so failed() is emitted without a stopped() before it.
		fail(QStringLiteral("The local service is not installed: %1 was not found beside the plug-in or in %2.")
			     .arg(named, QStringLiteral(PARLANTA_LOCAL_SERVICE_DIR)));
		return;
	}
	program = path;
	options = startOptions;
	// One key per start: a restart reuses it, so ready() then repeats the key the session already
	// has.
	key = freshKey();
	restarts = 0;
	threadsTaken = true;
	onPreviousPort = false;
	launch(requestedPort);
}

void LocalService::launch(quint16 onPort)
{
	process = new QProcess(this);
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	// Passed in the environment, because a process's argument list can be read by other users of
	// the machine.
	environment.insert(QLatin1String(kKeyVariable), QString::fromLatin1(key));
	process->setProcessEnvironment(environment);
	process->setStandardInputFile(QProcess::nullDevice());
	// Runs in the child between fork and exec: system calls only.
	process->setChildProcessModifier([parent = getpid()] {
		setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + kNiceIncrement);
		// Has the kernel send SIGTERM when the parent thread ends, so the service goes even if OBS
		// crashes and no destructor runs.
		prctl(PR_SET_PDEATHSIG, SIGTERM);
		// OBS ended before the signal was asked for: nothing would send it.
		if (getppid() != parent)
			_exit(1);
	});
	QStringList arguments{QStringLiteral("--live"), QStringLiteral("--port"), QString::number(onPort)};
	if (threadsTaken)
		arguments << QStringLiteral("--threads") << QString::number(options.threads);
	if (!options.modelFolder.isEmpty())
		arguments << QStringLiteral("--models") << options.modelFolder;
	arguments << options.extraArguments;

	connect(process, &QProcess::readyReadStandardOutput, this, &LocalService::onStandardOutput);
	connect(process, &QProcess::readyReadStandardError, this, &LocalService::onStandardError);
	connect(process, &QProcess::finished, this,
		[this](int exitCode, QProcess::ExitStatus status) { onFinished(exitCode, status); });
	connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
		if (error == QProcess::FailedToStart)
			onStartFailed();
	});
	// Nothing of the previous process may remain: half a line or an old "missing" entry would be
	// taken for this one's.
	stdoutBuffer.clear();
	stderrTail.clear();
	fetch.clear();
	listeningUrl.clear();
	// Set before the process starts, since QProcess can report a failed start from within start();
	// set afterwards, it would overwrite the Idle that onStartFailed() leaves.
	state = State::Starting;
	startTimer->start(startTimeoutMs);
	kLog.info("starting %s on port %u%s", qUtf8Printable(program), onPort,
		  threadsTaken ? qPrintable(QStringLiteral(" with %1 threads").arg(options.threads)) : "");
	process->start(program, arguments);
}

void LocalService::onStandardOutput()
{
	// A chunk may end in mid-line; the rest stays in the buffer until its newline comes.
	stdoutBuffer += process->readAllStandardOutput();
	qsizetype end;
	while ((end = stdoutBuffer.indexOf('\n')) >= 0) {
		const QString line = QString::fromUtf8(stdoutBuffer.left(end)).trimmed();
		stdoutBuffer.remove(0, end + 1);
		// Later lines are still taken out of the buffer but ignored. Testing each line also covers
		// a slot that stopped the service during this loop.
		if (state != State::Starting)
			continue;
		// Any line (a fetch's progress) shows that it is still at work.
		startTimer->start(startTimeoutMs);
		if (fetch.take(line))
			emit fetching(fetch.received(), fetch.total());
		const QRegularExpressionMatch match = kListeningLine.match(line);
		if (!match.hasMatch())
			continue;
		startTimer->stop();
		state = State::Running;
		onPreviousPort = false;
		listeningUrl = match.captured(1);
		// Taken from the line and not from the request, which may have been port 0.
		port = static_cast<quint16>(match.captured(2).toUInt());
		kLog.info("listening on port %u (pid %lld)", port, process->processId());
		emit ready(listeningUrl, QString::fromLatin1(key));
	}
}

void LocalService::onStandardError()
{
	// Keeps the last 2048 bytes, so a long run cannot grow the buffer without end: with 2000 kept
	// and 300 new, the oldest 252 go.
	stderrTail += process->readAllStandardError();
	if (stderrTail.size() > kStderrKept)
		stderrTail.remove(0, stderrTail.size() - kStderrKept);
}

QString LocalService::lastErrorLine() const
{
	const QList<QByteArray> lines = stderrTail.trimmed().split('\n');
	return lines.isEmpty() ? QString() : QString::fromUtf8(lines.last()).trimmed();
}

void LocalService::onFinished(int exitCode, int exitStatus)
{
	// Collects the remaining error output while the process is still held; its last line goes into
	// the messages below.
	onStandardError();
	releaseProcess();
	const QString detail = exitStatus == QProcess::CrashExit ? QStringLiteral("it crashed")
								 : QStringLiteral("exit code %1").arg(exitCode);
	const QString said = lastErrorLine();
	if (state == State::Running) {
		const QString reason =
			QStringLiteral("The local service stopped unexpectedly (%1); it is started again.").arg(detail);
		kLog.warning("%s %s", qUtf8Printable(reason), LogText::printable(said).constData());
		emit crashed(reason);
		scheduleRestart();
		return;
	}
	if (state != State::Starting)
		return;
	startTimer->stop();
	// A restart that ended before listening. A crash or a refused command line is left out, as
	// another port would not cure either.
	if (onPreviousPort && exitStatus == QProcess::NormalExit && exitCode != kExitBadCommandLine) {
		// Its port was taken while it was down: any port will do, the session is told the new one.
		kLog.info("port %u is no longer free; starting on another", port);
		// Cleared, so that another early end goes on to the checks below instead of launching here
		// again.
		onPreviousPort = false;
		port = 0;
		launch(0);
		return;
	}
	const bool badCommandLine = exitStatus == QProcess::NormalExit && exitCode == kExitBadCommandLine;
	if (badCommandLine && threadsTaken && said.contains(QLatin1String("threads"))) {
		// A service from before the thread count: it still serves, with its own default.
		kLog.warning("the local service does not take --threads (an older version); started without it");
		// Leaves the option out of this launch and of later restarts, and keeps this branch from
		// being taken twice.
		threadsTaken = false;
		launch(port);
		return;
	}
	if (badCommandLine)
		fail(QStringLiteral(
			     "The local service refused its command line (%1): install the version that came with "
			     "this plug-in.")
			     .arg(said));
	else if (!fetch.missing().isEmpty())
		fail(QStringLiteral("The local service could not fetch its models (is this computer offline?): %1")
			     .arg(fetch.missing().join(QStringLiteral("; "))));
	else
		fail(QStringLiteral("The local service ended before it was ready (%1): %2").arg(detail, said));
}

void LocalService::onStartFailed()
{
	// Put together before the process is released, as the error text comes from it.
	const QString reason = QStringLiteral("The local service could not be started: %1: %2")
				       .arg(program, process ? process->errorString() : QString());
	releaseProcess();
	fail(reason);
}

// The time runs from the last output line, not from the launch, so a long fetch that keeps
// reporting does not end here.
void LocalService::onStartTimeout()
{
	fail(QStringLiteral("The local service did not start listening within %1 s.").arg(startTimeoutMs / 1000.0));
}

void LocalService::scheduleRestart()
{
	// The first launch is not a restart, so the service has by now stopped once more than
	// kMaxRestarts.
	if (restarts >= kMaxRestarts) {
		fail(QStringLiteral("The local service stopped %1 times in a row; it is not started again.")
			     .arg(kMaxRestarts + 1));
		return;
	}
	// Doubles each time: 1000 ms at first, then 2000, then 4000, as far as kMaxRestarts allows.
	const int delay = kRestartBaseDelayMs << restarts;
	++restarts;
	// Waiting counts as active: start() is ignored meanwhile, and stop() cancels the pending
	// launch.
	state = State::Waiting;
	kLog.info("restarting in %d ms (restart %d)", delay, restarts);
	restartTimer->start(delay);
}

void LocalService::fail(const QString &reason)
{
	// Stopped first, so that a slot on failed() finds the service Idle and may start it again.
	stop();
	kLog.warning("%s", LogText::printable(reason).constData());
	emit failed(reason);
}

void LocalService::releaseProcess()
{
	if (!process)
		return;
	// Called from the process's own signals, hence the later deletion; once disconnected, it
	// cannot reach a handler that expects the current process.
	process->disconnect(this);
	process->deleteLater();
	process = nullptr;
}

void LocalService::stop()
{
	startTimer->stop();
	// A restart still pending would otherwise launch the service after it was stopped.
	restartTimer->stop();
	const bool wasActive = isActive();
	state = State::Idle;
	port = 0;
	listeningUrl.clear();
	if (wasActive)
		emit stopped();
	if (!process)
		return;
	// It goes on ending on its own: SIGTERM now, SIGKILL if it is still there after the bound.
	QProcess *ending = process;
	// Disconnected so that its end is not taken for a crash. With the member cleared, a new start
	// need not wait for the old process.
	process->disconnect(this);
	process = nullptr;
	connect(ending, &QProcess::finished, ending, &QObject::deleteLater);
	ending->terminate();
	// Tied to the process object: if that is deleted before the time is up, the kill is dropped.
	QTimer::singleShot(kStopTimeoutMs, ending, &QProcess::kill);
}

// Blocks, unlike stop(): for each child in turn up to kStopTimeoutMs, then up to 1000 ms more
// after a kill. The destructor needs this, since the process objects are destroyed with their
// parent.
void LocalService::stopNow()
{
	stop();
	// This one and any stopped before that is still ending.
	for (QProcess *child : findChildren<QProcess *>(Qt::FindDirectChildrenOnly)) {
		if (child->state() == QProcess::NotRunning)
			continue;
		child->terminate();
		if (!child->waitForFinished(kStopTimeoutMs)) {
			child->kill();
			child->waitForFinished(kKillWaitMs);
		}
	}
}
