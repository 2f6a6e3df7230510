// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>

// One language the local pipeline serves, as its "--languages" line names it:
// the engine of each stage, or "none".
struct LocalLanguage {
	QString code;
	QString recognition;
	QString translation;
	QString voice;

	enum class Voice { Neural, Basic, None };
	Voice voiceQuality() const
	{
		if (voice == QLatin1String("piper"))
			return Voice::Neural;
		return voice.isEmpty() || voice == QLatin1String("none") ? Voice::None : Voice::Basic;
	}
	// A spoken language needs a recogniser.
	bool audible() const { return !recognition.isEmpty() && recognition != QLatin1String("none"); }
	// A target language needs its captions translated into it; the spoken one needs none.
	bool translatable() const { return !translation.isEmpty() && translation != QLatin1String("none"); }
	bool operator==(const LocalLanguage &other) const
	{
		return code == other.code && recognition == other.recognition && translation == other.translation &&
		       voice == other.voice;
	}

	// "language CODE recognition=E translation=E voice=E"; false for any other line.
	static bool parse(const QString &line, LocalLanguage *language);
};

using LocalLanguages = QList<LocalLanguage>;
