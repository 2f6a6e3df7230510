// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "common/logger.h"

// Gives every file that includes it the same prefixed logger.
inline constexpr Logger kCaptionLog{"CaptionManager: "};
