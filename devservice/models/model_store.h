// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMap>
#include <QString>

#include "models/hub_cache.h"
#include "models/model_reference.h"

// Where the models are on this computer: a folder the user names (--models
// DIR, read only: DIR/ORG/NAME/FILE, or a hub cache of its own) first, then
// the hub cache.
class ModelStore {
public:
	ModelStore(const QString &modelsDir, const HubCache &cache);

	// The local path of each file of the model (by its path in the
	// repository); empty when any file is missing.
	QMap<QString, QString> locate(const ModelReference &model) const;
	bool has(const ModelReference &model) const { return !locate(model).isEmpty(); }
	const HubCache &cache() const { return hub; }

private:
	QString fileOf(const ModelReference &model, const QString &file) const;

	QString modelsDir;
	HubCache hub;
};
