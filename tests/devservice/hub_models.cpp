// SPDX-License-Identifier: GPL-2.0-or-later
#include "hub_models.h"

#include <QDir>
#include <QFile>

QString HubModels::hub()
{
	const QString home = qEnvironmentVariable("HF_HOME");
	return (home.isEmpty() ? QDir::homePath() + QStringLiteral("/.cache/huggingface") : home) +
	       QStringLiteral("/hub");
}

QString HubModels::folder(const QString &repo, const QString &file)
{
	const QDir model(hub() + QStringLiteral("/models--") +
			 QString(repo).replace(QLatin1Char('/'), QStringLiteral("--")));
	QFile ref(model.filePath(QStringLiteral("refs/main")));
	if (!ref.open(QIODevice::ReadOnly))
		return QString();
	const QString snapshot =
		model.filePath(QStringLiteral("snapshots/") + QString::fromLatin1(ref.readAll().trimmed()));
	return QFile::exists(snapshot + QLatin1Char('/') + file) ? snapshot : QString();
}
