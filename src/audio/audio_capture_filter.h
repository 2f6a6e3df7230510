// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <obs.h>

// The module's audio filter type "parlanta_audio_capture": a pass-through
// filter, registered at load. The capture itself uses the host's audio
// capture callback on the chosen source, not this filter.
const obs_source_info *audio_capture_filter_info();
