#pragma once

#include "common/logger.h"

inline constexpr Logger kCaptionLog{"CaptionManager: "};
