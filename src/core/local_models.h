// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include "core/fetch_progress.h"
#include "core/local_language.h"

class QProcess;

// The local pipeline's models, through its own command line: which languages
// it serves and how well ("--languages"), and fetching what languages need
// ahead of a stream ("--prepare"), with its progress. Each runs the service
// for a moment as a child process below OBS's priority; one of each at a time.
//
// User-interface thread only; nothing here waits.
class LocalModels : public QObject {
	Q_OBJECT

public:
	explicit LocalModels(QObject *parent = nullptr);
	~LocalModels() override;

	// An explicit executable, for tests; empty means LocalService::locate().
	void setProgram(const QString &path) { program = path; }

	// Asks for the served languages; listed() or listFailed() follows.
	void list(const QString &modelFolder);
	const LocalLanguages &languages() const { return served; }
	bool hasList() const { return listKnown; }

	// Fetches the models of these languages, the spoken one first.
	void prepare(const QStringList &codes, const QString &modelFolder);
	void cancel();
	bool isPreparing() const { return preparing != nullptr; }

signals:
	void listed(const LocalLanguages &languages);
	void listFailed(const QString &reason);
	// Bytes of every file whose size is known so far.
	void progress(qint64 received, qint64 total);
	// Ended: what could not be fetched (each "REPO: reason"), empty when all are there.
	void prepared(const QStringList &missing);
	void prepareFailed(const QString &reason);
	void prepareCancelled();

private:
	QProcess *run(const QStringList &arguments, const QString &modelFolder);
	void onListFinished(int exitCode);
	void onPrepareOutput();
	void onPrepareFinished(int exitCode);
	QString failureOf(QProcess *process, int exitCode) const;

	QString program;
	QProcess *listing = nullptr;
	QProcess *preparing = nullptr;
	LocalLanguages served;
	bool listKnown = false;
	bool cancelled = false;
	FetchProgress fetch;
};
