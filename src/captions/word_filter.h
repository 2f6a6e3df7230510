// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QHash>
#include <QLatin1StringView>
#include <QList>
#include <QString>
#include <QStringList>

#include "common/constants.h"

// The streamer's filtered words: every caption, transcript and closed caption
// passes through it before anything shows or keeps it. An entry is a word or
// a few words, matched whole and without regard to case; in scripts written
// without spaces between words (Chinese, Japanese, Thai and the like) an
// entry is matched wherever it stands. A match is masked (the first letter of
// each of its words kept, every other letter or digit replaced by an
// asterisk) or removed with the space before or after it.
//
// Built once per change of the list; applying it allocates only for the
// words of the text. Safe to use from any thread once built.
class WordFilter {
public:
	enum class Mode { Mask, Remove };

	WordFilter() = default;
	WordFilter(const QStringList &entries, Mode mode);

	QString apply(const QString &text) const;
	bool isEmpty() const { return byFirstWord.isEmpty() && unspaced.isEmpty(); }

	// The entries of a list typed one a line: trimmed, blank lines left out,
	// each entry once (without regard to case).
	static QStringList entriesOf(const QString &lines);
	static Mode modeOf(const QString &word) { return word == Parlanta::kFilterRemove ? Mode::Remove : Mode::Mask; }

private:
	struct Span {
		qsizetype start = 0;
		qsizetype end = 0;
	};

	QList<Span> matches(const QString &text) const;
	void addUnspacedMatches(const QString &text, QList<Span> &found) const;

	// By the entry's first word (case-folded): the entries' words, longest entries first.
	QHash<QString, QList<QStringList>> byFirstWord;
	QStringList unspaced;
	Mode mode = Mode::Mask;
};
