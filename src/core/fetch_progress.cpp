// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/fetch_progress.h"

// Folds the service's output lines into running counts: a progress line overwrites its file's
// entry, so repeats are not counted twice, and the sums are added up afresh when asked for.
bool FetchProgress::take(const QString &line)
{
	const QStringList words = line.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
	if (words.size() == 5 && words.at(0) == QLatin1String("progress")) {
		files.insert(words.at(1) + QLatin1Char('/') + words.at(2),
			     {words.at(3).toLongLong(), words.at(4).toLongLong()});
		return true;
	}
	// Kept for missing(), yet the result stays false, since no byte count moved.
	if (words.size() >= 2 && words.at(0) == QLatin1String("missing")) {
		const QString reason = words.mid(2).join(QLatin1Char(' '));
		missingRepos.append(reason.isEmpty() ? words.at(1) : words.at(1) + QStringLiteral(": ") + reason);
	}
	return false;
}

qint64 FetchProgress::received() const
{
	qint64 sum = 0;
	for (const auto &[got, size] : files)
		sum += got;
	return sum;
}

qint64 FetchProgress::total() const
{
	qint64 sum = 0;
	for (const auto &[got, size] : files)
		sum += size;
	return sum;
}

void FetchProgress::clear()
{
	files.clear();
	missingRepos.clear();
}
