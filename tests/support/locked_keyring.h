// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The session keyring's login collection locked for as long as this lives, so
// that the next call to the store brings up the keyring's unlock prompt (the
// desktop's own prompter, on the test's display); unlocked again at the end
// with the session's password, without a prompt.
class LockedKeyring {
public:
	LockedKeyring();
	~LockedKeyring();

	LockedKeyring(const LockedKeyring &) = delete;
	LockedKeyring &operator=(const LockedKeyring &) = delete;

	bool ok() const { return locked; }
	// Unlocks now, as the user typing the password into the prompt would.
	bool unlock();
	// Waits for the unlock prompt's window and closes it, as a user dismissing
	// it would; false when no prompt appeared within the time.
	static bool dismissPrompt(int waitMs);
	// Whether an unlock prompt is on the display now.
	static bool promptShown();

private:
	bool locked = false;
};
