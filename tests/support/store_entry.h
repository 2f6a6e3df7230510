// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// The module's entry in the session's credential store as a fresh reader sees
// it, waiting for the store's answer: the key, "<none>" when there is no
// entry, "<no answer>" when the store stays silent.
QString storedKey();
// Removes the entry and waits for the store to confirm.
void clearStoredKey();
