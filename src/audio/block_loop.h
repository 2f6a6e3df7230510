// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The audio block loops run for every output on every block. On x86-64 each is
// built twice, for the baseline and for processors with AVX2 and FMA, and the
// loader picks one once: a packaged build cannot assume the newer
// instructions. ThreadSanitizer's run time cannot start with such load-time
// choices, so its builds keep the baseline alone.
#include "common/thread_sanitizer.h"

#if defined(__x86_64__) && !defined(PARLANTA_THREAD_SANITIZER)
#define PARLANTA_BLOCK_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define PARLANTA_BLOCK_LOOP
#endif
