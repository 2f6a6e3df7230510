// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QStringList>

#include <obs.hpp>

class LogCapture;

// A raw audio output of libobs for tests: active between start and stop, it
// needs no encoder, so closed captions can be sent into it. libobs reports
// each caption text an active output takes ("Caption text: ...").
namespace TestOutput {

// Registers the output type once; needs libobs started with video.
void registerType();
// Made, and started when asked; released by the holder.
OBSOutputAutoRelease create(const char *name, bool started);
// The caption texts libobs took, in order, from the captured log.
QStringList captionsTaken(const LogCapture &log);

}
