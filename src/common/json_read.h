// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

// Readers of JSON members from outside (the settings file, the service's
// messages): an absent or mistyped member reads as the fallback.
namespace JsonRead {

QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback = QString());
bool boolOr(const QJsonObject &object, const QString &key, bool fallback);
double numberOr(const QJsonObject &object, const QString &key, double fallback);
// A number with a fraction, or out of the signed 32-bit range, is no integer.
int intOr(const QJsonObject &object, const QString &key, int fallback);
QJsonObject objectOr(const QJsonObject &object, const QString &key);

}
