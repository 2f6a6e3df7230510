// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/language_names.h"

#include <algorithm>

#include <QCollator>

#include <obs.h>

#include "common/language_info.h"

namespace LanguageNames {

QLocale uiLocale()
{
	const char *locale = obs_get_locale();
	return QLocale(QString::fromUtf8(locale ? locale : "en-US"));
}

QString of(const QString &code)
{
	const QLocale locale(code);
	const QString name = locale.nativeLanguageName();
	// An unknown code gives the C locale, whose "name" is no language's.
	if (locale.language() == QLocale::C || name.isEmpty())
		return code.toUpper();
	return locale.toUpper(name.left(1)) + name.mid(1);
}

QList<QString> sortedCatalogue()
{
	QList<QString> codes;
	for (const LanguageInfo &language : kSupportedLanguages)
		codes.append(language.code);
	QCollator collator(uiLocale());
	std::stable_sort(codes.begin(), codes.end(), [&collator](const QString &a, const QString &b) {
		return collator.compare(of(a), of(b)) < 0;
	});
	return codes;
}

}
