#pragma once

#include "core/logger.h"

// Lines of the session client.
inline constexpr Logger kClientLog{"WSClient: "};
