// SPDX-License-Identifier: GPL-2.0-or-later
#include "models/model_store.h"

#include <QFileInfo>

// Finds a model's files on disk without fetching: for each file the named folder is tried first,
// then the shared cache.
ModelStore::ModelStore(const QString &modelsDir, const HubCache &cache) : modelsDir(modelsDir), hub(cache) {}

QString ModelStore::fileOf(const ModelReference &model, const QString &file) const
{
	if (!modelsDir.isEmpty()) {
		const QString flat = modelsDir + QLatin1Char('/') + model.repo + QLatin1Char('/') + file;
		if (QFileInfo::exists(flat))
			return flat;
		// The same folder may itself be laid out as a hub cache, with refs and snapshots.
		const HubCache named(modelsDir);
		const QString cached =
			named.snapshotFile(model.repo, named.commitFor(model.repo, model.revision), file);
		if (!cached.isEmpty())
			return cached;
	}
	return hub.snapshotFile(model.repo, hub.commitFor(model.repo, model.revision), file);
}

QMap<QString, QString> ModelStore::locate(const ModelReference &model) const
{
	// All or nothing: one missing file gives an empty map, and so does a model that lists no
	// files, which has() reports as absent.
	QMap<QString, QString> paths;
	for (const ModelFile &file : model.files) {
		const QString path = fileOf(model, file.path);
		if (path.isEmpty())
			return {};
		paths.insert(file.path, path);
	}
	return paths;
}
