#pragma once

#include "core/logger.h"

inline constexpr Logger kCaptionLog{"CaptionManager: "};
