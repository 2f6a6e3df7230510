// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "common/logger.h"

// Lines of the session client.
inline constexpr Logger kClientLog{"WSClient: "};
