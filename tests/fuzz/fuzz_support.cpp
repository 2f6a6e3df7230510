// SPDX-License-Identifier: GPL-2.0-or-later
#include "fuzz_support.h"

#include <cstdarg>

#include <util/base.h>

namespace {

void discard(int, const char *, va_list, void *) {}

}

void FuzzSupport::silenceHostLog()
{
	// Lines logged before this call still go to the earlier handler.
	base_set_log_handler(discard, nullptr);
}
