// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/language_names.h"

#include <algorithm>

#include <QCollator>
#include <QHash>

#include <obs-module.h>
#include <obs.h>

#include "common/language_info.h"

namespace LanguageNames {

QLocale uiLocale()
{
	const char *locale = obs_get_locale();
	return QLocale(QString::fromUtf8(locale ? locale : "en-US"));
}

namespace {

// The name most locales of the language give it. A locale's own name can
// carry its country ("español de España", "American English"), which names
// a variety, not the language a code without a country stands for.
QString languageName(const QLocale &locale)
{
	QHash<QString, int> votes;
	for (const QLocale &variety :
	     QLocale::matchingLocales(locale.language(), QLocale::AnyScript, QLocale::AnyTerritory))
		++votes[variety.nativeLanguageName()];
	QString best = locale.nativeLanguageName();
	for (auto it = votes.cbegin(); it != votes.cend(); ++it) {
		if (it.value() > votes.value(best))
			best = it.key();
	}
	return best;
}

}

QString of(const QString &code)
{
	const QLocale locale(code);
	// An unknown code gives the C locale, whose "name" is no language's.
	if (locale.language() == QLocale::C)
		return code.toUpper();
	const bool withCountry = code.contains(QLatin1Char('-')) || code.contains(QLatin1Char('_'));
	const QString name = withCountry ? locale.nativeLanguageName() : languageName(locale);
	if (name.isEmpty())
		return code.toUpper();
	return locale.toUpper(name.left(1)) + name.mid(1);
}

QString inSentence(const QString &code)
{
	const QByteArray key = QByteArrayLiteral("Dock.LanguageName.") + code.toUtf8();
	const char *name = nullptr;
	if (obs_module_get_string(key.constData(), &name) && name)
		return QString::fromUtf8(name);
	return of(code);
}

QList<QString> sortedCatalogue()
{
	QList<std::pair<QString, QString>> named; // name, code
	for (const LanguageInfo &language : kSupportedLanguages)
		named.append({of(language.code), language.code});
	QCollator collator(uiLocale());
	std::stable_sort(named.begin(), named.end(),
			 [&collator](const auto &a, const auto &b) { return collator.compare(a.first, b.first) < 0; });
	QList<QString> codes;
	for (const auto &[name, code] : named)
		codes.append(code);
	return codes;
}

}
