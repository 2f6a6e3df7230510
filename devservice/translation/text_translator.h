// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QObject>
#include <QString>

// One engine's translation from the spoken language into one target language.
// Lives on the protocol thread; an engine that runs a model does so elsewhere,
// so translate() never waits for it.
class TextTranslator : public QObject {
	Q_OBJECT

public:
	// ok=false means no translation: the caller never shows or speaks the
	// source text in its place.
	using Done = std::function<void(const QString &translation, bool ok)>;

	using QObject::QObject;

	// Checks that the engine can translate into its language; false with the
	// reason when it cannot (that language is refused, not filled with the source text).
	virtual bool start(QString *error) = 0;
	virtual bool usable() const = 0;
	// done runs on this object's thread, once, unless the object is deleted first.
	virtual void translate(const QString &text, Done done) = 0;
};
