// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs-config.h>

// What differs between the libobs versions the tests run on.
namespace LibobsCompat {

// libobs 31 keeps a scene item's position relative to its canvas, so without
// the host's video (no canvas size) the position it gives back is not a number.
inline constexpr bool kItemPositionNeedsVideo = LIBOBS_API_MAJOR_VER >= 31;

}
