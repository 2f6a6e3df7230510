// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/local_language.h"

#include <QStringList>

// Reads the code and the stage=engine words of a languages line, in whatever order they come;
// unknown stages are passed over, and the caller's object is written only once the line is
// accepted.
bool LocalLanguage::parse(const QString &line, LocalLanguage *language)
{
	const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
	if (words.size() < 2 || words.first() != QLatin1String("language"))
		return false;
	// A stage the line leaves out stays empty, which LocalLanguage treats like "none".
	LocalLanguage parsed;
	parsed.code = words.at(1);
	for (const QString &word : words.mid(2)) {
		const qsizetype equals = word.indexOf(QLatin1Char('='));
		const QString stage = word.left(equals), engine = word.mid(equals + 1);
		if (stage == QLatin1String("recognition"))
			parsed.recognition = engine;
		else if (stage == QLatin1String("translation"))
			parsed.translation = engine;
		else if (stage == QLatin1String("voice"))
			parsed.voice = engine;
	}
	*language = parsed;
	return true;
}
