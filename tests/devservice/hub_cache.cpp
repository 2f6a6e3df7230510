// SPDX-License-Identifier: GPL-2.0-or-later
#include "devservice/hub_cache.h"

#include <QDir>
#include <QFile>

QString HubCache::file(const QString &repo, const QString &path)
{
	const QString home = qEnvironmentVariable("HF_HOME", QDir::homePath() + QStringLiteral("/.cache/huggingface"));
	const QString snapshots = home + QStringLiteral("/hub/models--") +
				  QString(repo).replace(QLatin1Char('/'), QStringLiteral("--")) +
				  QStringLiteral("/snapshots");
	for (const QString &revision : QDir(snapshots).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
		const QString candidate = snapshots + QLatin1Char('/') + revision + QLatin1Char('/') + path;
		if (QFile::exists(candidate))
			return candidate;
	}
	return {};
}
