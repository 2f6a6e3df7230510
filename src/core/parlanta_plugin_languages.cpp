// SPDX-License-Identifier: GPL-2.0-or-later
// The target languages and the lists derived from them.
#include "core/parlanta_plugin.h"

#include "common/language_info.h"
#include "common/logger.h"

namespace {

template<typename Wanted>
QStringList codesWhere(const LanguageTargets &targets, Wanted wanted)
{
	QStringList codes;
	for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
		if (wanted(it.value()))
			codes.append(it.key());
	}
	return codes;
}

}

QStringList ParlantaPlugin::targetLanguageCodes() const
{
	return settings_.languageTargets().keys();
}

QStringList ParlantaPlugin::captionLanguages() const
{
	return codesWhere(settings_.languageTargets(), [](const LanguageTarget &t) { return t.captions; });
}

QStringList ParlantaPlugin::dubbingLanguages() const
{
	return codesWhere(settings_.languageTargets(), [](const LanguageTarget &t) { return t.dubbing; });
}

QJsonArray ParlantaPlugin::buildTargetLanguagesJson() const
{
	return languageTargetsToJson(settings_.languageTargets());
}

QString ParlantaPlugin::displayNameForCode(const QString &code) const
{
	for (const LanguageInfo &language : kSupportedLanguages) {
		if (language.code == code)
			return language.name;
	}
	return code.toUpper();
}

void ParlantaPlugin::setMaxTargetLanguages(int n)
{
	if (n == maxTargetLanguages_)
		return;
	maxTargetLanguages_ = n;
	emit maxTargetLanguagesChanged(n);
}

void ParlantaPlugin::resetMaxTargetLanguages()
{
	setMaxTargetLanguages(0);
}

void ParlantaPlugin::onAuthSucceeded(const QJsonObject &, const QJsonObject &, int maxTargetLanguages)
{
	kPluginLog.info("session authenticated — maxTargetLanguages=%d", maxTargetLanguages);
	setMaxTargetLanguages(maxTargetLanguages);
}
