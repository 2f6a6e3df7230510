// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "models/model_reference.h"
#include "models/model_store.h"

// Which engine serves each language at each stage, and the models the neural
// engines read: a neural engine where its model is on this computer, else the
// fallback where it has the language (PocketSphinx, Apertium, espeak-ng),
// else none.
class ModelCatalogue {
public:
	enum class Stage { Recognition, Translation, Voice };

	// The languages the plug-in offers.
	static const QStringList &languages();
	static QString stageName(Stage stage);

	static ModelReference whisper(const QString &size);
	static bool isWhisperSize(const QString &size);
	// The translation model from English into a language; invalid when none is served.
	static ModelReference translationModel(const QString &target);
	// The voice of a language; invalid when none is served.
	static ModelReference voiceModel(const QString &language);

	ModelCatalogue(const ModelStore &store, const QString &whisperSize, const QString &sphinxModelDir);

	// The engine's name for the "fallback" and "language" lines: whisper,
	// sphinx, t5, apertium, piper, espeak or none.
	QString recognitionEngine(const QString &language) const;
	QString translationEngine(const QString &source, const QString &target) const;
	QString voiceEngine(const QString &language) const;

	// The models that spoken language and those targets need (source first).
	QList<ModelReference> modelsFor(const QStringList &languages) const;

	const ModelStore &store() const { return models; }
	QString whisperSize() const { return size; }
	QString sphinxModelDir() const { return sphinxDir; }

private:
	ModelStore models;
	QString size;
	QString sphinxDir;
};
