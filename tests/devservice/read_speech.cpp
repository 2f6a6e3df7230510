// SPDX-License-Identifier: GPL-2.0-or-later
#include "read_speech.h"

#include <algorithm>
#include <vector>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// Loads read-speech recordings and scores a recogniser against their transcriptions. words()
// brings both texts to one form and wordErrors() compares the resulting lists, so both sides have
// to go through words() first. Absent data gives an empty result, not an error.
constexpr const char *kLibrivoxDir = "/usr/share/pocketsphinx/test/data/librivox";

}

QList<ReadSpeech::Recording> ReadSpeech::recordings()
{
	const QDir dir(QString::fromLatin1(kLibrivoxDir));
	QFile file(dir.filePath(QStringLiteral("transcription")));
	if (!file.open(QIODevice::ReadOnly))
		return {};
	// "<s> words </s> (name)" per line.
	static const QRegularExpression line(QStringLiteral("^<s>(.*)</s>\\s*\\((\\S+)\\)\\s*$"));
	QList<Recording> list;
	for (const QByteArray &bytes : file.readAll().split('\n')) {
		// Lines of another form are skipped, among them the empty piece that split() leaves after
		// a final newline.
		const QRegularExpressionMatch match = line.match(QString::fromUtf8(bytes));
		if (match.hasMatch())
			list.append({match.captured(2), dir.filePath(match.captured(2) + QStringLiteral(".wav")),
				     match.captured(1).simplified()});
	}
	return list;
}

QStringList ReadSpeech::words(const QString &text)
{
	static const QRegularExpression notWord(QStringLiteral("[^\\w']+"));
	QStringList list = text.toLower().split(notWord, Qt::SkipEmptyParts);
	for (QString &word : list) {
		if (word == QLatin1String("mr"))
			word = QStringLiteral("mister");
	}
	return list;
}

int ReadSpeech::wordErrors(const QStringList &reference, const QStringList &heard)
{
	// Two rows are enough, as a cell needs just its left, upper and upper-left neighbours. For "a
	// b" heard as "a c b" the rows are 0 1 2 3, then 1 0 1 2, then 2 1 1 1: one error.
	std::vector<int> previous(size_t(heard.size()) + 1);
	std::vector<int> row(previous.size());
	for (size_t j = 0; j < previous.size(); ++j)
		previous[j] = int(j);
	for (qsizetype i = 1; i <= reference.size(); ++i) {
		row[0] = int(i);
		for (qsizetype j = 1; j <= heard.size(); ++j) {
			const int substitution = previous[size_t(j - 1)] + (reference[i - 1] == heard[j - 1] ? 0 : 1);
			row[size_t(j)] = std::min({substitution, previous[size_t(j)] + 1, row[size_t(j - 1)] + 1});
		}
		std::swap(previous, row);
	}
	// The swap leaves the last finished row in previous; without reference words that is still the
	// first row, so the result is heard.size().
	return previous.back();
}

QString ReadSpeech::hubSnapshot(const QString &repository)
{
	QString home = qEnvironmentVariable("HF_HOME");
	if (home.isEmpty())
		home = QDir::home().filePath(QStringLiteral(".cache/huggingface"));
	const QDir model(QDir(home).filePath(QStringLiteral("hub/models--") +
					     QString(repository).replace(QLatin1Char('/'), QStringLiteral("--"))));
	QFile ref(model.filePath(QStringLiteral("refs/main")));
	if (!ref.open(QIODevice::ReadOnly))
		return {};
	// refs/main holds the name of the snapshot's directory; trimmed() drops a newline around it.
	const QString snapshot =
		model.filePath(QStringLiteral("snapshots/") + QString::fromLatin1(ref.readAll().trimmed()));
	return QDir(snapshot).exists() ? snapshot : QString();
}
