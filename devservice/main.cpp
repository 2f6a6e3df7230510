// SPDX-License-Identifier: GPL-2.0-or-later
// parlanta-devservice: a local stand-in for the Parlanta session service, for
// development, tests and demonstrations.
#include <csignal>
#include <cstdio>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include "common/onnx_environment.h"
#include "models/hub_cache.h"
#include "models/model_fetcher.h"
#include "models/model_store.h"
#include "pipeline/model_catalogue.h"
#include "pipeline/model_preparer.h"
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

// Listens, and says so on stdout; false, logged, when it cannot.
bool listen(DevServer &server)
{
	QString error;
	if (!server.start(&error)) {
		ServiceLog::error("%s", qUtf8Printable(error));
		return false;
	}
	std::printf("listening on ws://127.0.0.1:%u%s\n", unsigned(server.port()), ServiceOptions::kPath);
	std::fflush(stdout);
	ServiceLog::info("a stand-in for development and tests, not the Parlanta cloud service");
	return true;
}

// --fetch: the files into the hub cache, then the snapshot's folder on stdout;
// the progress and what fails are said on stderr (exit code 1).
int fetchFiles(const ServiceOptions &options, QCoreApplication &app)
{
	ModelReference model;
	model.repo = options.fetchRepo;
	for (const QString &file : options.fetchFiles)
		model.files.append(ModelFile{file, -1, QByteArray()});
	const HubCache cache = HubCache::fromEnvironment();
	ModelFetcher fetcher(cache);
	bool complete = false;
	QObject::connect(&fetcher, &ModelFetcher::ready, &app, [&complete] { complete = true; });
	QObject::connect(&fetcher, &ModelFetcher::progress, &app,
			 [](const QString &repo, const QString &file, qint64 received, qint64 total) {
				 ServiceLog::info("%s %s: %lld of %lld bytes", qUtf8Printable(repo),
						  qUtf8Printable(file), static_cast<long long>(received),
						  static_cast<long long>(total));
			 });
	QObject::connect(&fetcher, &ModelFetcher::missing, &app, [](const QString &repo, const QString &reason) {
		ServiceLog::error("cannot fetch %s: %s", qUtf8Printable(repo), qUtf8Printable(reason));
	});
	QObject::connect(&fetcher, &ModelFetcher::finished, &app, &QCoreApplication::quit);
	fetcher.fetch({model});
	app.exec();
	if (!complete)
		return 1;
	std::printf("%s\n", qUtf8Printable(cache.snapshotDir(model.repo, cache.commitFor(model.repo, model.revision))));
	return 0;
}

// Every language the plug-in offers, heard in English: what the live mode serves.
QStringList liveLanguages()
{
	return QStringList{QStringLiteral("en")} + ModelCatalogue::languages();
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
	if (!options.fetchRepo.isEmpty())
		return fetchFiles(options, app);
	OnnxEnvironment::configure(options.threads);
	const ModelCatalogue catalogue(ModelStore(options.modelsDir, HubCache::fromEnvironment()), options.whisperSize,
				       options.modelDir);
	if (options.listLanguages) {
		ModelPreparer::printLanguages(catalogue);
		return 0;
	}
	quitOnTerminationSignals(app);
	ModelPreparer preparer(catalogue, nullptr);
	if (!options.prepareLanguages.isEmpty()) {
		QObject::connect(&preparer, &ModelPreparer::finished, &app,
				 [](bool complete) { QCoreApplication::exit(complete ? 0 : 1); });
		preparer.prepare(options.prepareLanguages);
		return app.exec();
	}

	DevServer server(options, catalogue);
	if (!options.scenarioPath.isEmpty())
		return listen(server) ? app.exec() : 1;
	// Models are fetched before the service listens: never during a session.
	QObject::connect(&preparer, &ModelPreparer::finished, &server, [&server] {
		if (!listen(server))
			QCoreApplication::exit(1);
	});
	preparer.prepare(liveLanguages());
	return app.exec();
}
