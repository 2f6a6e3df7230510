// SPDX-License-Identifier: GPL-2.0-or-later
// parlanta-devservice: a local stand-in for the Parlanta session service, for
// development, tests and demonstrations.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include "server/dev_server.h"
#include "common/service_log.h"
#include "server/service_options.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
	const char byte = 1;
	// Only async-signal-safe work here: the event loop quits when it reads the byte.
	[[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so that recordings are completed.
void quitOnTerminationSignals(QCoreApplication &app)
{
	if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
		return;
	auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
	QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
	std::signal(SIGINT, onTerminationSignal);
	std::signal(SIGTERM, onTerminationSignal);
}

}

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	QCoreApplication::setApplicationName(QStringLiteral("parlanta-devservice"));

	ServiceOptions options;
	int exitCode = 0;
	if (!options.parse(QCoreApplication::arguments(), &exitCode))
		return exitCode;
	ServiceLog::setVerbose(options.verbose);
	quitOnTerminationSignals(app);

	DevServer server(options);
	QString error;
	if (!server.start(&error)) {
		ServiceLog::error("%s", qUtf8Printable(error));
		return 1;
	}
	std::printf("listening on ws://127.0.0.1:%u%s\n", unsigned(server.port()), ServiceOptions::kPath);
	std::fflush(stdout);
	ServiceLog::info("a stand-in for development and tests, not the Parlanta cloud service");
	return app.exec();
}
