// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "translation/text_translator.h"

class QProcess;
class QTimer;

// One Apertium language pair kept running for the service's whole life, in
// null-flush mode: each sentence goes in ended by a NUL byte and its
// translation comes back ended by one, in a few milliseconds once warm.
//
// The stages of the pair's mode are started as a chain of processes, the way
// Debian's apertium script builds them, but without its gawk wrappers: those
// read ahead and hold a sentence back until later input arrives.
class ApertiumTranslator : public TextTranslator {
	Q_OBJECT

public:
	// The Apertium pair for two language codes, empty when none is known.
	static QString pairFor(const QString &source, const QString &target);

	ApertiumTranslator(const QString &pair, QObject *parent);
	~ApertiumTranslator() override;

	// Starts the stages and translates one sentence to check that they answer.
	// Runs before the service listens; a pair that fails stays unusable.
	bool start(QString *error) override;
	bool usable() const override { return running; }
	QString pair() const { return pairName; }

	// done runs on this object's thread with the translation, or with ok=false
	// when the pair has failed.
	void translate(const QString &text, Done done) override;

private:
	bool buildStages(QString *error);
	void onOutput();
	void fail(const QString &why);
	void stopStages();

	QString pairName;
	QList<QProcess *> stages;
	QTimer *answerTimer;
	QList<Done> pending;
	QByteArray received;
	bool running = false;
};
