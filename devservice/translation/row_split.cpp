// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/row_split.h"

#include <algorithm>
#include <chrono>

namespace {
// How long a helper spins for the next product before it sleeps.
constexpr std::chrono::microseconds kSpin{200};
// Reading the clock costs more than loading an atomic, so it is read once in 64 checks of round.
constexpr int kChecksPerClockRead = 64;
}

RowSplit::RowSplit(int threads)
{
	for (int i = 1; i < std::max(1, threads); ++i)
		helpers.emplace_back([this, i] { help(i); });
}

RowSplit::~RowSplit()
{
	{
		// Set under the mutex, so that a helper which has just found nothing to do cannot miss the
		// notify before it sleeps.
		const std::lock_guard<std::mutex> lock(mutex);
		stopping = true;
	}
	started.notify_all();
	for (std::thread &helper : helpers)
		helper.join();
}

// Neighbouring ranges share their bound, so they cover count without gap or overlap: 10 rows over
// 4 parts give 0–2, 2–5, 5–7 and 7–10. With fewer rows than parts some ranges are empty.
std::pair<int, int> RowSplit::range(int count, int parts, int index)
{
	const int begin = int(static_cast<long long>(count) * index / parts);
	const int end = int(static_cast<long long>(count) * (index + 1) / parts);
	return {begin, end};
}

void RowSplit::run(int count, const Part &part)
{
	if (helpers.empty()) {
		part(0, count);
		return;
	}
	{
		const std::lock_guard<std::mutex> lock(mutex);
		current = &part;
		currentCount = count;
		// running is set before round moves: a helper that sees the new round may finish and count
		// itself down at once.
		running.store(int(helpers.size()), std::memory_order_relaxed);
		round.fetch_add(1, std::memory_order_release);
		if (sleeping > 0)
			started.notify_all();
	}
	const auto [begin, end] = range(count, threads(), 0);
	part(begin, end);
	// The parts are of one size: the others end about when this one does.
	while (running.load(std::memory_order_acquire) != 0)
		std::this_thread::yield();
}

bool RowSplit::spinFor(unsigned long long seen) const
{
	const auto until = std::chrono::steady_clock::now() + kSpin;
	for (;;) {
		for (int i = 0; i < kChecksPerClockRead; ++i) {
			if (round.load(std::memory_order_acquire) != seen || stopping.load(std::memory_order_relaxed))
				return true;
		}
		if (std::chrono::steady_clock::now() >= until)
			return false;
	}
}

void RowSplit::help(int index)
{
	unsigned long long seen = 0;
	for (;;) {
		if (!spinFor(seen)) {
			std::unique_lock<std::mutex> lock(mutex);
			++sleeping;
			started.wait(lock, [&] { return stopping || round.load(std::memory_order_relaxed) != seen; });
			--sleeping;
		}
		if (stopping)
			return;
		// No round can be skipped here, since run() waits for each helper before it returns. The
		// acquire makes current and currentCount of this round visible.
		seen = round.load(std::memory_order_acquire);
		const Part &part = *current;
		const auto [begin, end] = range(currentCount, threads(), index);
		part(begin, end);
		running.fetch_sub(1, std::memory_order_release);
	}
}
