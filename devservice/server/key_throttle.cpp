// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/key_throttle.h"

#include <algorithm>

#include <QTimer>

#include "common/service_log.h"

void KeyThrottle::schedule(const QHostAddress &address, QObject *context, std::function<void()> check)
{
	const qint64 now = clock.elapsed();
	forgetQuietAddresses(now);
	auto entry = entries.find(address);
	if (entry == entries.end() || entry->wrongKeys < kFreeWrongKeys) {
		check();
		return;
	}
	const qint64 turn = std::max(now, entry->nextTurnMs);
	entry->nextTurnMs = turn + kIntervalMs;
	QTimer::singleShot(static_cast<int>(turn - now), Qt::PreciseTimer, context, std::move(check));
}

void KeyThrottle::recordWrongKey(const QHostAddress &address)
{
	Entry &entry = entries[address];
	entry.wrongKeys += 1;
	entry.lastWrongMs = clock.elapsed();
	if (entry.wrongKeys == kFreeWrongKeys) {
		entry.nextTurnMs = entry.lastWrongMs + kIntervalMs;
		ServiceLog::warning("%d wrong keys from %s: its keys are now checked one per %d ms", kFreeWrongKeys,
				    qUtf8Printable(address.toString()), kIntervalMs);
	}
}

void KeyThrottle::recordRightKey(const QHostAddress &address)
{
	entries.remove(address);
}

void KeyThrottle::forgetQuietAddresses(qint64 now)
{
	entries.removeIf([now](const auto &entry) {
		return now - entry.value().lastWrongMs > kForgetMs && now >= entry.value().nextTurnMs;
	});
}
