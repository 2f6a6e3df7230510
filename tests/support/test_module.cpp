// SPDX-License-Identifier: GPL-2.0-or-later
// A test binary stands in for the module towards libobs: it declares the
// module symbols the library uses and loads the module's real locale table.
#include <obs-module.h>

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("parlanta-obs", "en-US")
