// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/key_throttle.h"

#include <algorithm>

#include <QTimer>

#include "common/service_log.h"

// Decides when the key check of an address runs. schedule runs it at once while wrong keys are
// few, or when the interval has passed and no key waits; otherwise it queues the check and arms a
// timer, whose takeTurn runs the front one and arms the next. Callbacks run after the last use of
// the entry, because recording an outcome can insert into or erase from the hash and so invalidate
// the iterator.
void KeyThrottle::schedule(const QHostAddress &address, QObject *context, std::function<void()> check,
			   std::function<void()> refuse)
{
	const qint64 now = clock.elapsed();
	forgetQuietAddresses(now);
	auto entry = entries.find(address);
	if (entry == entries.end() || entry->wrongKeys < kFreeWrongKeys) {
		check();
		return;
	}
	dropGone(*entry);
	if (entry->waiting.empty() && now >= entry->nextTurnMs) {
		// Claimed before the check runs: a key checked at 5000 ms puts the next turn at 6000 ms.
		entry->nextTurnMs = now + kIntervalMs;
		check();
		return;
	}
	std::function<void()> pushedOut;
	if (static_cast<int>(entry->waiting.size()) >= kMaxWaitingKeys) {
		pushedOut = std::move(entry->waiting.front().refuse);
		entry->waiting.pop_front();
	}
	entry->waiting.push_back({context, std::move(check), std::move(refuse)});
	armTurn(address, *entry, now);
	// Last: the refusal may close its connection.
	if (pushedOut)
		pushedOut();
}

void KeyThrottle::armTurn(const QHostAddress &address, Entry &entry, qint64 now)
{
	// One timer per address; a second would give the address two turns in an interval.
	if (entry.turnArmed)
		return;
	entry.turnArmed = true;
	const qint64 delay = std::max<qint64>(entry.nextTurnMs - now, 0);
	QTimer::singleShot(static_cast<int>(delay), Qt::PreciseTimer, this, [this, address] { takeTurn(address); });
}

// The turn goes to the first key whose connection is still there.
void KeyThrottle::takeTurn(const QHostAddress &address)
{
	auto entry = entries.find(address);
	if (entry == entries.end())
		return;
	entry->turnArmed = false;
	dropGone(*entry);
	if (entry->waiting.empty())
		return;
	const qint64 now = clock.elapsed();
	// Moved out first, as pop_front destroys the queued element.
	Waiting next = std::move(entry->waiting.front());
	entry->waiting.pop_front();
	entry->nextTurnMs = now + kIntervalMs;
	if (!entry->waiting.empty())
		armTurn(address, *entry, now);
	// Last: the check may record its outcome in the entries.
	next.check();
}

void KeyThrottle::dropGone(Entry &entry)
{
	const auto gone = std::remove_if(entry.waiting.begin(), entry.waiting.end(),
					 [](const Waiting &waiting) { return waiting.context.isNull(); });
	entry.waiting.erase(gone, entry.waiting.end());
}

void KeyThrottle::recordWrongKey(const QHostAddress &address)
{
	Entry &entry = entries[address];
	entry.wrongKeys += 1;
	entry.lastWrongMs = clock.elapsed();
	// Equality makes this happen once as the count passes the limit; later turns set nextTurnMs
	// themselves.
	if (entry.wrongKeys == kFreeWrongKeys) {
		entry.nextTurnMs = entry.lastWrongMs + kIntervalMs;
		ServiceLog::warning("%d wrong keys from %s: its keys are now checked one per %d ms", kFreeWrongKeys,
				    qUtf8Printable(address.toString()), kIntervalMs);
	}
}

// The keys still waiting keep their turns: the address is shared by every
// local client, the one that guessed among them.
void KeyThrottle::recordRightKey(const QHostAddress &address)
{
	auto entry = entries.find(address);
	if (entry == entries.end())
		return;
	entry->wrongKeys = 0;
	if (entry->waiting.empty())
		entries.erase(entry);
}

void KeyThrottle::forgetQuietAddresses(qint64 now)
{
	// Runs on each schedule call, so no timer is needed to shrink the table. An address last wrong
	// at 1000 ms is dropped after 61000 ms.
	entries.removeIf([now](const auto &entry) {
		return entry.value().waiting.empty() && !entry.value().turnArmed &&
		       now - entry.value().lastWrongMs > kForgetMs;
	});
}
