// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>

// The two switches of one target language. A record made without explicit
// values asks for dubbing and no captions.
struct LanguageTarget {
	bool dubbing = true;
	bool captions = false;

	bool operator==(const LanguageTarget &other) const
	{
		return dubbing == other.dubbing && captions == other.captions;
	}
};

using LanguageTargets = QMap<QString, LanguageTarget>;

// The target list's JSON form, an array of {"code", "dubbing", "captions"} in
// ascending code order, as the session protocol and the settings file carry it.
QJsonArray languageTargetsToJson(const LanguageTargets &targets);
// Reads "targetLanguages" of a settings object, also in its older form: a list
// of codes sharing the object's top-level "dubbing" and "captions" switches.
LanguageTargets languageTargetsFromJson(const QJsonObject &root);
