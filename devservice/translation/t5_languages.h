// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Which target languages each T5 model translates English into, as measured
// on a streamer's sentences (bench/bench_translation.cpp prints them), and the
// prompt that asks for a translation. A language a model is not listed for is
// refused: its vocabulary cannot write it (Cyrillic, Japanese, Chinese) or its
// output was not a translation.
class T5Languages {
public:
	enum class Quality {
		Good,  // reads as a person's translation of most sentences
		Rough, // the gist, with wrong words or grammar in many sentences
	};
	struct Served {
		QString code;
		Quality quality;
	};

	// Empty for a model that is not known.
	static QList<Served> servedBy(const QString &repo);
	static bool serves(const QString &repo, const QString &code);
	// Every model known here, smallest first.
	static QStringList models();
	// The model to translate into the language with: the best, and the smallest
	// of those as good; empty when no model is listed for it.
	static QString bestFor(const QString &code);
	// "translate English to German: TEXT"; empty for a language without a name here.
	static QString prompt(const QString &code, const QString &text);
};
