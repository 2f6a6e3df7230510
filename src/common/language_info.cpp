// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/language_info.h"

#include <QLocale>

const QList<LanguageInfo> kSupportedLanguages = {
	{"ar", "Arabic"},     {"bg", "Bulgarian"},  {"ca", "Catalan"},    {"zh", "Chinese"},  {"hr", "Croatian"},
	{"cs", "Czech"},      {"da", "Danish"},     {"nl", "Dutch"},      {"en", "English"},  {"fil", "Filipino"},
	{"fi", "Finnish"},    {"fr", "French"},     {"de", "German"},     {"el", "Greek"},    {"hi", "Hindi"},
	{"id", "Indonesian"}, {"it", "Italian"},    {"ja", "Japanese"},   {"ko", "Korean"},   {"ms", "Malay"},
	{"no", "Norwegian"},  {"pl", "Polish"},     {"pt", "Portuguese"}, {"ro", "Romanian"}, {"ru", "Russian"},
	{"sk", "Slovak"},     {"es", "Spanish"},    {"sv", "Swedish"},    {"ta", "Tamil"},    {"tr", "Turkish"},
	{"uk", "Ukrainian"},  {"vi", "Vietnamese"},
};

QString languageDisplayName(const QString &code)
{
	for (const LanguageInfo &language : kSupportedLanguages) {
		if (language.code == code)
			return language.name;
	}
	// Outside the catalogue: named in English as the catalogue is, so that the
	// plug-in's source names follow one rule, where the system knows the language.
	const QLocale locale(code);
	if (locale.language() != QLocale::C)
		return QLocale::languageToString(locale.language());
	return code.toUpper();
}
