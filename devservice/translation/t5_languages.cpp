// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/t5_languages.h"

#include <algorithm>

namespace {

struct Language {
	const char *code;
	const char *name; // as the models were trained to read it in a prompt
};

constexpr Language kLanguages[] = {
	{"de", "German"},  {"es", "Spanish"},    {"fr", "French"},
	{"it", "Italian"}, {"pt", "Portuguese"}, {"ro", "Romanian"},
};

struct ModelLanguages {
	const char *repo;
	const char *good;  // comma-separated codes
	const char *rough; // comma-separated codes
};

// Smallest first. T5 1.0 learnt three pairs; Flan-T5 learnt from instructions in many
// languages, with the same vocabulary (no Cyrillic or CJK pieces, no ñ or ã),
// and writes nothing readable in Russian. Flan-T5 small's Spanish, French,
// Italian and Portuguese are not translations (loops, other sentences).
constexpr ModelLanguages kModels[] = {
	{"google-t5/t5-small", "de,fr,ro", ""},
	{"google/flan-t5-small", "", "de,ro"},
	{"google/flan-t5-base", "", "de,es,fr,it,pt,ro"},
};

QList<T5Languages::Served> listed(const char *codes, T5Languages::Quality quality)
{
	QList<T5Languages::Served> served;
	for (const QString &code : QString::fromLatin1(codes).split(QLatin1Char(','), Qt::SkipEmptyParts))
		served.append({code, quality});
	return served;
}

}

QList<T5Languages::Served> T5Languages::servedBy(const QString &repo)
{
	for (const ModelLanguages &model : kModels) {
		if (repo == QLatin1String(model.repo))
			return listed(model.good, Quality::Good) + listed(model.rough, Quality::Rough);
	}
	return {};
}

bool T5Languages::serves(const QString &repo, const QString &code)
{
	const QList<Served> served = servedBy(repo);
	return std::any_of(served.cbegin(), served.cend(), [&](const Served &entry) { return entry.code == code; });
}

QStringList T5Languages::models()
{
	QStringList repos;
	for (const ModelLanguages &model : kModels)
		repos.append(QLatin1String(model.repo));
	return repos;
}

QString T5Languages::bestFor(const QString &code)
{
	for (const Quality quality : {Quality::Good, Quality::Rough}) {
		for (const QString &repo : models()) {
			const QList<Served> served = servedBy(repo);
			if (std::any_of(served.cbegin(), served.cend(), [&](const Served &entry) {
				    return entry.code == code && entry.quality == quality;
			    }))
				return repo;
		}
	}
	return QString();
}

QString T5Languages::prompt(const QString &code, const QString &text)
{
	for (const Language &language : kLanguages) {
		if (code == QLatin1String(language.code))
			return QStringLiteral("translate English to %1: %2").arg(QLatin1String(language.name), text);
	}
	return QString();
}
