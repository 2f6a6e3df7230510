// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QLocale>
#include <QString>

// How the dock names languages: in lists each by its own name ("Deutsch",
// "日本語"), as OBS's own language menu does, from the system's locale data rather than
// a list of our own, so a code outside the catalogue is named too. Lists are
// sorted the way OBS's chosen language sorts.
namespace LanguageNames {

// The locale of OBS's user interface (obs_get_locale()).
QLocale uiLocale();

// The language's own name, its first letter in capitals as a list shows it;
// the upper-case code when the locale data has no such language.
QString of(const QString &code);

// The language's name in the interface's language, for a sentence of the
// interface that names it ("Put the Spanish dub on the stream", "Poner el
// doblaje en alemán"), from the module's locale table, the sentence's own;
// its own name for a language the table does not name.
QString inSentence(const QString &code);

// The catalogue's codes, ordered by their names for the user's language.
QList<QString> sortedCatalogue();

}
