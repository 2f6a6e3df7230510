// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Real read speech with its transcription (the LibriVox recordings of
// Debian's pocketsphinx-testdata), and the word errors of what a recogniser
// heard in it, for the recognition tests and the benchmark.
class ReadSpeech {
public:
	struct Recording {
		QString name;
		QString wavPath;
		QString transcription;
	};

	// All of them, in the transcription's order; empty when the package is not there.
	static QList<Recording> recordings();
	// Lower case words without punctuation, "mister" for "Mr.", so that a
	// transcription and a recogniser's sentence compare word by word.
	static QStringList words(const QString &text);
	// Substituted, inserted and dropped words (the edit distance over words).
	static int wordErrors(const QStringList &reference, const QStringList &heard);
	// The hub cache's current snapshot of a model repository ("ORG/NAME"), or empty.
	static QString hubSnapshot(const QString &repository);
};
