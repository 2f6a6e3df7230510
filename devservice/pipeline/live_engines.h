// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

class SpeechWorker;
class Translator;

// What the live sessions share: the translators, loaded once for the
// service's whole life, and the pool of recognisers, which bounds how many
// sessions listen at once.
class LiveEngines : public QObject {
	Q_OBJECT

public:
	LiveEngines(const QString &modelDir, int maxSessions, QObject *parent);
	~LiveEngines() override;

	// Loads one recogniser and starts the translators, before the service listens.
	bool prepare(QString *error);

	// A recogniser for a session that has been admitted; it comes back through giveBack().
	SpeechWorker *lend();
	void giveBack(SpeechWorker *worker);

	// The translator from one language into another, nullptr when there is none.
	Translator *translatorFor(const QString &source, const QString &target) const;

	// A clip spoken now, waiting for it: only for loading a scenario, before any connection.
	static bool synthesizeNow(const QString &voice, const QString &text, QByteArray *pcm, int *sampleRate,
				  QString *error);

private:
	const QString modelDir;
	const int maxSessions;
	QMap<QString, Translator *> translators;
	QList<SpeechWorker *> idleWorkers;
	int workers = 0;
};
