// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <sys/types.h>

// Stops the session's Secret Service process for as long as it lives, so that
// every call to the store goes unanswered until then; the calls still out are
// answered once it runs again.
class FrozenStore {
public:
	FrozenStore();
	~FrozenStore();

	FrozenStore(const FrozenStore &) = delete;
	FrozenStore &operator=(const FrozenStore &) = delete;

	bool ok() const { return pid > 0; }

private:
	pid_t pid = 0;
};
