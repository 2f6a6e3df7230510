// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/word_filter.h"

#include <algorithm>

#include <QSet>

namespace {

// Finds the filtered words in a text and masks or removes them. The constructor sorts entries into
// two stores: word lists looked up by their case-folded first word, and entries in unspaced
// scripts searched as plain substrings. apply() takes the spans from matches(), which come sorted
// by start and free of overlaps, and edits a copy from the last span to the first. Nothing changes
// after construction, and all positions are UTF-16 code units with the end exclusive.
constexpr QChar kMaskChar = QLatin1Char('*');
constexpr QChar kRightQuote = QChar(0x2019);

// Scripts that leave no space between words: an entry in one of them cannot
// be told apart from the letters around it, so it is found anywhere.
bool isUnspacedScript(QChar::Script script)
{
	switch (script) {
	case QChar::Script_Han:
	case QChar::Script_Hiragana:
	case QChar::Script_Katakana:
	case QChar::Script_Thai:
	case QChar::Script_Lao:
	case QChar::Script_Khmer:
	case QChar::Script_Myanmar:
	case QChar::Script_Tibetan:
		return true;
	default:
		return false;
	}
}

bool isWordChar(const QString &text, qsizetype i)
{
	// Half of a surrogate pair can't be classified by itself, so both halves count as part of a
	// word; an emoji therefore joins the word it touches.
	const QChar c = text.at(i);
	if (c.isLetterOrNumber() || c.isMark() || c.isSurrogate())
		return true;
	// An apostrophe inside a word belongs to it: "don't", "l'eau".
	const bool apostrophe = c == QLatin1Char('\'') || c == kRightQuote;
	return apostrophe && i > 0 && i + 1 < text.size() && text.at(i - 1).isLetter() && text.at(i + 1).isLetter();
}

struct Token {
	qsizetype start;
	qsizetype end;
};

QList<Token> tokensOf(const QString &text)
{
	QList<Token> tokens;
	qsizetype i = 0;
	while (i < text.size()) {
		if (!isWordChar(text, i)) {
			++i;
			continue;
		}
		const qsizetype start = i;
		while (i < text.size() && isWordChar(text, i))
			++i;
		tokens.append({start, i});
	}
	return tokens;
}

QString folded(QStringView word)
{
	return word.toString().toCaseFolded();
}

// Keeps a several-word entry from matching across punctuation: "two words" is found in "two
// words" but not in "two, words".
bool onlySpaceBetween(const QString &text, qsizetype from, qsizetype to)
{
	for (qsizetype i = from; i < to; ++i) {
		if (!text.at(i).isSpace())
			return false;
	}
	return true;
}

// One character of such a script is enough to have the whole entry searched as a substring.
bool isUnspaced(const QString &entry)
{
	return std::any_of(entry.cbegin(), entry.cend(), [](QChar c) { return isUnspacedScript(c.script()); });
}

}

WordFilter::WordFilter(const QStringList &entries, Mode mode) : mode(mode)
{
	for (const QString &entry : entries) {
		if (isUnspaced(entry)) {
			unspaced << entry;
			continue;
		}
		QStringList words;
		for (const Token &token : tokensOf(entry))
			words << folded(QStringView(entry).sliced(token.start, token.end - token.start));
		// An entry with no word characters, such as "!!!", yields no words and is dropped here;
		// words.first() needs a non-empty list.
		if (!words.isEmpty())
			byFirstWord[words.first()].append(words);
	}
	// The longest entry wins where two begin with the same word.
	for (QList<QStringList> &candidates : byFirstWord)
		std::stable_sort(candidates.begin(), candidates.end(),
				 [](const QStringList &a, const QStringList &b) { return a.size() > b.size(); });
}

QStringList WordFilter::entriesOf(const QString &lines)
{
	QStringList entries;
	QSet<QString> seen;
	for (const QString &line : lines.split(QLatin1Char('\n'))) {
		const QString entry = line.simplified();
		if (entry.isEmpty() || seen.contains(entry.toCaseFolded()))
			continue;
		seen.insert(entry.toCaseFolded());
		entries << entry;
	}
	return entries;
}

QList<WordFilter::Span> WordFilter::matches(const QString &text) const
{
	QList<Span> found;
	if (!byFirstWord.isEmpty()) {
		const QList<Token> tokens = tokensOf(text);
		for (qsizetype i = 0; i < tokens.size(); ++i) {
			const auto candidates = byFirstWord.constFind(
				folded(QStringView(text).sliced(tokens[i].start, tokens[i].end - tokens[i].start)));
			if (candidates == byFirstWord.cend())
				continue;
			for (const QStringList &words : *candidates) {
				// The hash lookup has already matched the first word, so k, the number of words
				// matched so far, starts at 1.
				qsizetype k = 1;
				while (k < words.size() && i + k < tokens.size() &&
				       onlySpaceBetween(text, tokens[i + k - 1].end, tokens[i + k].start) &&
				       folded(QStringView(text).sliced(tokens[i + k].start,
								       tokens[i + k].end - tokens[i + k].start)) ==
					       words.at(k))
					++k;
				if (k < words.size())
					continue;
				found.append({tokens[i].start, tokens[i + k - 1].end});
				// Together with the loop's own step this goes past the whole match, so no word is
				// in two matches: two words matched at token 3 continue the scan at token 5.
				i += k - 1;
				break;
			}
		}
	}
	// Runs after the word matches are in, because a substring match that overlaps a span already
	// found is dropped.
	addUnspacedMatches(text, found);
	std::sort(found.begin(), found.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
	return found;
}

void WordFilter::addUnspacedMatches(const QString &text, QList<Span> &found) const
{
	for (const QString &entry : unspaced) {
		for (qsizetype at = text.indexOf(entry, 0, Qt::CaseInsensitive); at >= 0;
		     at = text.indexOf(entry, at + entry.size(), Qt::CaseInsensitive)) {
			const Span span{at, at + entry.size()};
			const bool overlaps = std::any_of(found.cbegin(), found.cend(), [&span](const Span &other) {
				// Ends are exclusive, so spans that only touch, such as 2 to 4 and 4 to 6, are
				// both kept.
				return span.start < other.end && other.start < span.end;
			});
			if (!overlaps)
				found.append(span);
		}
	}
}

QString WordFilter::apply(const QString &text) const
{
	if (isEmpty() || text.isEmpty())
		return text;
	const QList<Span> found = matches(text);
	if (found.isEmpty())
		return text;
	QString result = text;
	// From the end, so that the earlier spans keep their places.
	for (auto it = found.crbegin(); it != found.crend(); ++it) {
		if (mode == Mode::Mask) {
			// Each word keeps its first letter; one asterisk a character
			// after it, also for a character of two code units.
			QString masked;
			bool wordStart = true;
			// Reads the original text, whose positions the spans refer to. "bad word" becomes "b**
			// w***", and "don't" becomes "d****", since its apostrophe counts as part of the word.
			for (qsizetype i = it->start; i < it->end; ++i) {
				const QChar c = text.at(i);
				if (!isWordChar(text, i)) {
					wordStart = true;
					masked += c;
				} else if (wordStart || (c.isLowSurrogate() && masked.back().isHighSurrogate())) {
					// The low half is kept only when its high half was kept just before. Elsewhere
					// in a word the high half has already given the asterisk, and the low half
					// adds nothing.
					wordStart = false;
					masked += c;
				} else if (!c.isLowSurrogate()) {
					masked += kMaskChar;
				}
			}
			result.replace(it->start, it->end - it->start, masked);
			continue;
		}
		// Removing 2 to 5 from "a bad day" takes the space at 5 as well and leaves "a day"; only
		// one space goes, so the neighbouring words stay apart.
		qsizetype start = it->start;
		qsizetype end = it->end;
		// The space after the word goes with it, or else the one before.
		if (end < result.size() && result.at(end).isSpace())
			++end;
		else if (start > 0 && result.at(start - 1).isSpace())
			--start;
		result.remove(start, end - start);
	}
	return mode == Mode::Remove ? result.trimmed() : result;
}
