// The target languages and the lists derived from them.
#include "core/parlanta_plugin.h"

#include <QJsonObject>

#include "common/language_info.h"
#include "common/logger.h"

namespace {

template<typename Wanted>
QStringList codesWhere(const QMap<QString, LanguageTarget> &targets, Wanted wanted)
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
	return languageTargets_.keys();
}

QStringList ParlantaPlugin::captionLanguages() const
{
	return codesWhere(languageTargets_, [](const LanguageTarget &t) { return t.captions; });
}

QStringList ParlantaPlugin::dubbingLanguages() const
{
	return codesWhere(languageTargets_, [](const LanguageTarget &t) { return t.dubbing; });
}

QJsonArray ParlantaPlugin::buildTargetLanguagesJson() const
{
	QJsonArray array;
	for (auto it = languageTargets_.cbegin(); it != languageTargets_.cend(); ++it) {
		array.append(QJsonObject{
			{QStringLiteral("code"), it.key()},
			{QStringLiteral("dubbing"), it.value().dubbing},
			{QStringLiteral("captions"), it.value().captions},
		});
	}
	return array;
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
