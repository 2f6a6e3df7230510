// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>

// One row of the language catalogue.
struct LanguageInfo {
	QString code; // as used on the wire and in the file, lower case
	QString name; // English display name
};

// The fixed catalogue, alphabetical by English name; the dock lists it in this order.
extern const QList<LanguageInfo> kSupportedLanguages;

// The catalogue's name for a code; a code outside it is shown in upper case.
QString languageDisplayName(const QString &code);
