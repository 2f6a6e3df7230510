// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include "core/fetch_progress.h"

class QProcess;
class QTimer;

// The local pipeline (parlanta-devservice) as a child process of OBS, for a
// session "On this computer". It listens on 127.0.0.1 only, on a port the
// system chooses, and accepts one fresh random key, which reaches it through
// its environment alone: a command line is readable by every user of the
// machine. Once it prints its one "listening on" line, ready() gives the
// address and the key, and the session client connects to it as to the cloud.
//
// It runs at a lower processor priority than OBS and ends when OBS ends, also
// when OBS is killed (the kernel's parent-death signal, tied to the thread
// that started it: the user-interface thread, which lives as long as OBS).
// When it ends on its own after ready(), crashed() says why and it is started
// again on the same port and with the same key, after the session client's
// back-off (1, 2, 4, 8 s), so the client's own reconnection finds it; if that
// port has been taken meanwhile, on a port the system chooses, and ready()
// gives the new address. After five restarts without a session in between
// (sessionConnected()) it gives up with failed(). A service that refuses
// --threads is started again without it; any other option it refuses fails.
//
// User-interface thread only; nothing here waits, except stopNow() at quit.
class LocalService : public QObject {
	Q_OBJECT

public:
	// The service's name, beside the module (./dev install) or in the package's folder.
	static constexpr const char *kExecutableName = "parlanta-devservice";
	static constexpr const char *kKeyVariable = "PARLANTA_DEVSERVICE_KEY";
	// Without a line on stdout for this long, a start has failed: a fetch
	// before listening prints a progress line at least this often.
	static constexpr int kDefaultStartTimeoutMs = 60000;
	// How long it has to end after SIGTERM before it is killed.
	static constexpr int kStopTimeoutMs = 3000;
	static constexpr int kMaxRestarts = 5;
	// Below OBS's own priority, so that OBS's frames never wait for a caption.
	static constexpr int kNiceIncrement = 10;

	struct Options {
		int threads = 1;
		// --models, when not empty.
		QString modelFolder;
		// Appended to the command line (a development scenario, for instance).
		QStringList extraArguments;
	};

	explicit LocalService(QObject *parent = nullptr);
	~LocalService() override;

	// The executable: $PARLANTA_LOCAL_SERVICE, else beside the module, else
	// the package's folder; empty when none of them is there.
	static QString locate();
	// An explicit executable, for tests; an empty path means locate().
	void setProgram(const QString &path) { program = path; }
	void setStartTimeout(int ms) { startTimeoutMs = ms; }
	// The first start's port; 0 (the default) lets the system choose.
	void setPort(quint16 fixedPort) { requestedPort = fixedPort; }

	// Starts it with a new key unless it is starting or running already.
	void start(const Options &options);
	// Ends it: SIGTERM, then SIGKILL after kStopTimeoutMs; returns at once.
	void stop();
	// The same, waiting for its end; for the plug-in's shutdown, when no event loop follows.
	void stopNow();
	// A session reached the service: the restart count begins again.
	void sessionConnected() { restarts = 0; }

	bool isActive() const;
	bool isReady() const { return state == State::Running; }
	qint64 processId() const;
	QString url() const { return listeningUrl; }

signals:
	void ready(const QString &url, const QString &key);
	// A start fetches models before it listens: the bytes of every file whose size is known so far.
	void fetching(qint64 received, qint64 total);
	// Ended after ready(); a restart follows.
	void crashed(const QString &reason);
	// Could not start, or gave up restarting; nothing runs afterwards.
	void failed(const QString &reason);
	// Asked to stop (stop(), or a failure); nothing runs afterwards.
	void stopped();

private:
	enum class State { Idle, Starting, Running, Waiting, Stopping };

	void launch(quint16 port);
	void onStandardOutput();
	void onStandardError();
	void onFinished(int exitCode, int exitStatus);
	void onStartFailed();
	void onStartTimeout();
	void fail(const QString &reason);
	void scheduleRestart();
	QString lastErrorLine() const;
	void releaseProcess();

	QString program;
	Options options;
	QByteArray key;
	quint16 requestedPort = 0;
	quint16 port = 0;
	QString listeningUrl;
	QProcess *process = nullptr;
	QTimer *startTimer = nullptr;
	QTimer *restartTimer = nullptr;
	QTimer *killTimer = nullptr;
	QByteArray stdoutBuffer;
	FetchProgress fetch;
	QByteArray stderrTail;
	State state = State::Idle;
	int restarts = 0;
	int startTimeoutMs = kDefaultStartTimeoutMs;
	// A restart on the previous port that failed tries once more on any port.
	bool onPreviousPort = false;
	// Cleared for a service that refuses --threads (one older than the option).
	bool threadsTaken = true;
};
