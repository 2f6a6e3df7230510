// SPDX-License-Identifier: GPL-2.0-or-later
// The language catalogue's names and the account's limit on target languages.
#include "core/parlanta_plugin.h"

#include <QLocale>

#include "common/language_info.h"
#include "common/logger.h"

QString ParlantaPlugin::displayNameForCode(const QString &code) const
{
	for (const LanguageInfo &language : kSupportedLanguages) {
		if (language.code == code)
			return language.name;
	}
	// Outside the catalogue: the language's own name where the system knows it.
	const QLocale locale(code);
	if (locale.language() != QLocale::C && !locale.nativeLanguageName().isEmpty())
		return locale.nativeLanguageName();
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
