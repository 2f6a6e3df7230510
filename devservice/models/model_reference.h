// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// One file of a model: its path in the model's repository, and its size and
// SHA-256 when they are known ahead (otherwise the hub's answer gives them).
struct ModelFile {
	QString path;
	qint64 size = -1;
	QByteArray sha256; // hex, empty when unknown
};

// A model by name: the hub repository ("ORG/NAME"), the revision (a branch or
// a commit) and the files the engine reads, with their checksums where known.
// One value, so that a model's name is never given without its files.
struct ModelReference {
	QString repo;
	QString revision = QStringLiteral("main");
	QList<ModelFile> files;

	bool isValid() const { return repo.contains(QLatin1Char('/')) && !files.isEmpty(); }
	bool operator==(const ModelReference &other) const { return repo == other.repo && revision == other.revision; }
};
