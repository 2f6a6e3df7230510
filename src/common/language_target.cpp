// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/language_target.h"

#include "common/json_read.h"

namespace {

// Converts target languages between the map and JSON. Writing gives one object per language;
// reading also takes a plain list of codes, and picks the form by the first element alone. Both
// forms get their switches from readSwitches(), and a repeated code keeps its last entry.
const QString kTargetLanguages = QStringLiteral("targetLanguages");
const QString kCode = QStringLiteral("code");
const QString kDubbing = QStringLiteral("dubbing");
const QString kCaptions = QStringLiteral("captions");

LanguageTarget readSwitches(const QJsonObject &object)
{
	const LanguageTarget defaults;
	// The values are positional and both bool, so their order must follow the struct's members.
	return LanguageTarget{JsonRead::boolOr(object, kDubbing, defaults.dubbing),
			      JsonRead::boolOr(object, kCaptions, defaults.captions)};
}

}

QJsonArray languageTargetsToJson(const LanguageTargets &targets)
{
	QJsonArray array;
	for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
		array.append(QJsonObject{
			{kCode, it.key()},
			{kDubbing, it.value().dubbing},
			{kCaptions, it.value().captions},
		});
	}
	return array;
}

LanguageTargets languageTargetsFromJson(const QJsonObject &root)
{
	LanguageTargets targets;
	const QJsonArray array = root.value(kTargetLanguages).toArray();
	if (array.isEmpty())
		return targets;

	if (array.first().isString()) {
		// A list of "de" and "fr" beside "captions": true gives both languages captions, and
		// dubbing by default.
		const LanguageTarget shared = readSwitches(root);
		for (const QJsonValue &value : array)
			targets.insert(value.toString(), shared);
		return targets;
	}

	for (const QJsonValue &value : array) {
		const QJsonObject entry = value.toObject();
		targets.insert(JsonRead::stringOr(entry, kCode), readSwitches(entry));
	}
	return targets;
}
