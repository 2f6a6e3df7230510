// SPDX-License-Identifier: GPL-2.0-or-later
#include "scenario_service.h"

#include <QFile>
#include <QJsonDocument>

// Writes the scenario as JSON into the temporary directory and starts the service on it; `started`
// stays false when either step fails, so a test checks it before using the URL.
ScenarioService::ScenarioService(const QJsonObject &scenario, const QStringList &extraArguments, int openFileLimit)
{
	const QString path = dir.filePath(QStringLiteral("scenario.json"));
	const QByteArray text = QJsonDocument(scenario).toJson();
	QFile file(path);
	if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
		return;
	file.close();
	service.setOpenFileLimit(openFileLimit);
	started = service.start(QStringList{QStringLiteral("--scenario"), path} + extraArguments, kStartMs);
}
