// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A few threads of one model that share a loop over rows: the calling thread
// takes the first part itself and waits for the others, so that a product of
// one input row with a matrix (the decoder's every step) uses as many cores as
// the model was given. Between the products of one sentence, a fraction of a
// millisecond apart, the helpers wait spinning; after kSpin without work they
// sleep until the next call.
//
// One caller at a time (the model's worker thread).
class RowSplit {
public:
	// threads counts the caller: 1 runs everything on the caller.
	explicit RowSplit(int threads);
	~RowSplit();
	RowSplit(const RowSplit &) = delete;
	RowSplit &operator=(const RowSplit &) = delete;

	using Part = std::function<void(int begin, int end)>;
	// Runs part over [0, count) split into one range per thread, and returns when every range is done.
	void run(int count, const Part &part);
	int threads() const { return int(helpers.size()) + 1; }

private:
	void help(int index);
	// Whether a round after seen has begun (or the split is ending), spinning a while for it.
	bool spinFor(unsigned long long seen) const;
	static std::pair<int, int> range(int count, int parts, int index);

	std::vector<std::thread> helpers;
	std::mutex mutex;
	std::condition_variable started;
	const Part *current = nullptr;
	int currentCount = 0;
	int sleeping = 0;
	std::atomic<unsigned long long> round{0};
	std::atomic<int> running{0};
	std::atomic<bool> stopping{false};
};
