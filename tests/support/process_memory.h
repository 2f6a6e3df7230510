// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QtGlobal>

// This process's memory as the kernel counts it (/proc/self/status); -1 where
// the count cannot be read.
namespace ProcessMemory {

qint64 residentBytes();
// The peak resident size since the process started (or the count was reset).
qint64 peakResidentBytes();

}
