// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/json_read.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <QJsonValue>

namespace JsonRead {

// Checks a member's JSON type before converting it; an absent key yields an undefined value, which
// fails those checks, so it takes the fallback path too.
QString stringOr(const QJsonObject &object, const QString &key, const QString &fallback)
{
	const QJsonValue value = object.value(key);
	return value.isString() ? value.toString() : fallback;
}

bool boolOr(const QJsonObject &object, const QString &key, bool fallback)
{
	const QJsonValue value = object.value(key);
	return value.isBool() ? value.toBool() : fallback;
}

double numberOr(const QJsonObject &object, const QString &key, double fallback)
{
	const QJsonValue value = object.value(key);
	return value.isDouble() ? value.toDouble() : fallback;
}

int intOr(const QJsonObject &object, const QString &key, int fallback)
{
	const QJsonValue value = object.value(key);
	if (!value.isDouble())
		return fallback;
	const double number = value.toDouble();
	// The range is tested before the cast, since converting a double that int cannot hold is
	// undefined. 3.0 gives 3, while 2.5 gives the fallback.
	if (std::trunc(number) != number || number < std::numeric_limits<int32_t>::min() ||
	    number > std::numeric_limits<int32_t>::max())
		return fallback;
	return static_cast<int>(number);
}

// Without a fallback argument, an absent or non-object member reads as an empty object.
QJsonObject objectOr(const QJsonObject &object, const QString &key)
{
	return object.value(key).toObject();
}

}
