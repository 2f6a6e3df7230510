// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/subtitle_file.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

// Parses subtitle files strictly, giving back either all cues or an error and no cues. Both
// readers take the same path: read the whole text, cut it into blocks at the empty lines, then
// check each block's timing line and collect the text below it. Reading and splitting report
// trouble through a string that starts empty, so a non-empty one ends the parse.
QString readText(const QString &path, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot open %1").arg(path);
		return QString();
	}
	return QString::fromUtf8(file.readAll());
}

// "HH:MM:SS,mmm --> HH:MM:SS,mmm" with the given fraction separator.
bool readTiming(const QString &line, QChar separator, SubtitleCue *cue)
{
	// One time has four groups and the full pattern holds it twice, so the start is groups 1 to 4
	// and the end 5 to 8. The backslash keeps a "." separator from matching any character.
	const QString time = QStringLiteral("(\\d{2,}):(\\d{2}):(\\d{2})\\%1(\\d{3})").arg(separator);
	// Each separator's pattern is built once and kept for later calls.
	static QHash<QChar, QRegularExpression> patterns;
	if (!patterns.contains(separator))
		patterns.insert(separator, QRegularExpression(QStringLiteral("^%1 --> %1$").arg(time)));
	const QRegularExpressionMatch match = patterns.value(separator).match(line);
	if (!match.hasMatch())
		return false;
	auto ms = [&match](int first) {
		// For 01:02:03,004 this is ((1 * 60 + 2) * 60 + 3) * 1000 + 4 = 3723004.
		return ((match.captured(first).toLongLong() * 60 + match.captured(first + 1).toLongLong()) * 60 +
			match.captured(first + 2).toLongLong()) *
			       1000 +
		       match.captured(first + 3).toLongLong();
	};
	cue->startMs = ms(1);
	cue->endMs = ms(5);
	// A cue that ends at or before its start is rejected too. The cue is already filled in by
	// then, so callers must drop it on false.
	return cue->endMs > cue->startMs;
}

// Blocks end with an empty line; a complete file ends with one too.
bool splitBlocks(const QString &text, QList<QStringList> *blocks, QString *error)
{
	// Empty text passes with no blocks: readSrt() then returns a valid file without cues, while
	// readVtt() misses its header.
	if (!text.isEmpty() && !text.endsWith(QStringLiteral("\n\n"))) {
		*error = QStringLiteral("the last block is not complete");
		return false;
	}
	for (const QString &block : text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts))
		blocks->append(block.split(QLatin1Char('\n')));
	return true;
}

QString unescapeVtt(QString text)
{
	text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
	text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
	// Must come last: "&amp;lt;" stands for the text "&lt;" and would turn into "<" if the
	// ampersand were resolved first.
	text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
	return text;
}

SubtitleFile failure(const QString &error)
{
	SubtitleFile file;
	file.error = error;
	return file;
}

}

SubtitleFile SubtitleFile::readSrt(const QString &path)
{
	QString error;
	const QString text = readText(path, &error);
	QList<QStringList> blocks;
	if (!error.isEmpty() || !splitBlocks(text, &blocks, &error))
		return failure(error);
	SubtitleFile file;
	for (const QStringList &lines : blocks) {
		SubtitleCue cue;
		// The numbers must run from 1 without a gap: after two cues only "3" is accepted. At least
		// one line of text has to follow the timing.
		if (lines.size() < 3 || lines[0] != QString::number(file.cues.size() + 1) ||
		    !readTiming(lines[1], QLatin1Char(','), &cue))
			return failure(QStringLiteral("bad block: %1").arg(lines.join(QLatin1Char('|'))));
		cue.text = lines.mid(2).join(QLatin1Char('\n'));
		file.cues.append(cue);
	}
	file.valid = true;
	return file;
}

SubtitleFile SubtitleFile::readVtt(const QString &path)
{
	QString error;
	const QString text = readText(path, &error);
	QList<QStringList> blocks;
	if (!error.isEmpty() || !splitBlocks(text, &blocks, &error))
		return failure(error);
	// Taking the header out leaves only cues for the loop; the emptiness test has to come first,
	// as takeFirst() needs an element.
	if (blocks.isEmpty() || blocks.takeFirst() != QStringList{QStringLiteral("WEBVTT")})
		return failure(QStringLiteral("no WEBVTT header"));
	SubtitleFile file;
	for (const QStringList &lines : blocks) {
		SubtitleCue cue;
		if (lines.size() < 2 || !readTiming(lines[0], QLatin1Char('.'), &cue))
			return failure(QStringLiteral("bad block: %1").arg(lines.join(QLatin1Char('|'))));
		const QString cueText = lines.mid(1).join(QLatin1Char('\n'));
		// Checked before unescaping, because afterwards a properly escaped "<" would look the same
		// as markup.
		if (cueText.contains(QLatin1Char('<')) || cueText.contains(QStringLiteral("-->")))
			return failure(QStringLiteral("markup in cue text: %1").arg(cueText));
		cue.text = unescapeVtt(cueText);
		file.cues.append(cue);
	}
	file.valid = true;
	return file;
}
