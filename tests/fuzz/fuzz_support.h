// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdio>
#include <cstdlib>

// What every fuzz target shares: the host's log silenced (a line per input
// would slow the run to a crawl), and a check that reports through libFuzzer.
namespace FuzzSupport {

void silenceHostLog();

// An invariant of the code under test was broken: libFuzzer keeps the input.
[[noreturn]] inline void fail()
{
	std::abort();
}

inline void check(bool condition, const char *what, int line)
{
	if (condition)
		return;
	std::fprintf(stderr, "fuzz check failed at line %d: %s\n", line, what);
	fail();
}

}

// Names the broken check in the report.
#define FUZZ_CHECK(condition) FuzzSupport::check((condition), #condition, __LINE__)
