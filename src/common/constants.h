// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include <QLatin1StringView>
#include <QtGlobal>

// Values that more than one subsystem must agree on.
namespace Parlanta {

// The host's browser source, which shows the caption pages and carries no speech of its own.
inline constexpr const char *kBrowserSourceId = "browser_source";
// The dubbed outputs' levels until the user sets them: the original under
// the speech (ducking) and the dubbed speech itself, each 0 to 1.
inline constexpr float kDefaultDuckingLevel = 0.2f;
inline constexpr float kDefaultSpeechLevel = 1.0f;
// The rate at which the host mixes audio; the capture path and the dubbed outputs expect it.
inline constexpr uint32_t kHostSampleRate = 48000;
// The rate of a speech clip whose "tts_start" names none.
inline constexpr int32_t kDefaultTtsSampleRate = 24000;
// The rates a speech clip may name; a clip outside them is refused whole. Below
// telephone speech one input sample would become many seconds of work for the
// resampler; above 192 kHz no speech service sends.
inline constexpr int32_t kMinTtsSampleRate = 8000;
inline constexpr int32_t kMaxTtsSampleRate = 192000;
// Caption modes as the service and the settings file spell them.
inline constexpr QLatin1StringView kCaptionModeTranslated{"translated"};
inline constexpr QLatin1StringView kCaptionModeOriginal{"original"};
// How the streamer's filtered words are kept off the captions, as the settings file spells it.
inline constexpr QLatin1StringView kFilterMask{"mask"};
inline constexpr QLatin1StringView kFilterRemove{"remove"};
// The most of one caption that is ever shown, in UTF-16 code units: the
// client cuts on arrival, the style sheet cuts again before escaping.
inline constexpr qsizetype kMaxCaptionLength = 500;
// The most of one transcript that is kept: the dock shows a few lines of it,
// and the client cuts on arrival so that no later step holds the excess.
inline constexpr qsizetype kMaxTranscriptLength = 2000;

}
