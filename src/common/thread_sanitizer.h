// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// PARLANTA_THREAD_SANITIZER is set in ThreadSanitizer builds, by either
// compiler's way of saying so.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PARLANTA_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) && !defined(PARLANTA_THREAD_SANITIZER)
#define PARLANTA_THREAD_SANITIZER 1
#endif
