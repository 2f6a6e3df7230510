// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// The command line of parlanta-devservice, read once at start.
class ServiceOptions {
public:
	static constexpr quint16 kDefaultPort = 3002;
	static constexpr int kDefaultMaxTargetLanguages = 3;
	static constexpr int kDefaultMaxSessions = 4;
	static constexpr int kDefaultMaxConnections = 64;
	static constexpr const char *kKeyVariable = "PARLANTA_DEVSERVICE_KEY";
	static constexpr const char *kPath = "/ws/audio-pipeline";

	// Parses the arguments; on --help or an error prints to stdout or stderr and
	// returns false with the exit code set.
	bool parse(const QStringList &arguments, int *exitCode);

	quint16 port = kDefaultPort;
	QString key;
	QString scenarioPath; // empty: live mode
	QString recordPath;
	int maxTargetLanguages = kDefaultMaxTargetLanguages;
	int maxSessions = kDefaultMaxSessions;
	int maxConnections = kDefaultMaxConnections;
	QString modelDir;  // PocketSphinx
	QString modelsDir; // --models: read only
	QStringList prepareLanguages;
	QString fetchRepo; // --fetch: ORG/NAME, its files in fetchFiles
	QStringList fetchFiles;
	bool listLanguages = false;
	int threads = 1;
	QString whisperSize;
	bool verbose = false;
};
