// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

// Source types that exist only to be listed and looked at by id and flags: a
// stand-in for a host type this process lacks (the browser source) or for a
// kind of input (video only). They draw nothing and make no sound.
namespace StandInSource {

void registerType(const char *id, uint32_t outputFlags);

}
