// SPDX-License-Identifier: GPL-2.0-or-later
// The host's entry points: a thin layer over the controller.
#include <memory>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "audio/audio_capture_filter.h"
#include "audio/dubbed_source.h"
#include "captions/caption_source.h"
#include "common/logger.h"
#include "core/parlanta_plugin.h"
#include "core/session_hotkeys.h"
#include "dock/plugin_dock.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("parlanta-obs", "en-US")

namespace {

// From the end of the host's loading until it exits: hotkeys reach the controller.
std::unique_ptr<SessionHotkeys> hotkeys;

void on_frontend_event(enum obs_frontend_event event, void *)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		ParlantaPlugin::instance()->initialize();
		if (!hotkeys) {
			hotkeys = std::make_unique<SessionHotkeys>(*ParlantaPlugin::instance());
			hotkeys->loadBindings(obs_frontend_get_profile_config());
		}
		kModuleLog.info("Parlanta plugin initialized");
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
		if (hotkeys)
			hotkeys->loadBindings(obs_frontend_get_profile_config());
		break;
	case OBS_FRONTEND_EVENT_RECORDING_STARTED:
		ParlantaPlugin::instance()->onRecordingStarted();
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		hotkeys.reset();
		ParlantaPlugin::instance()->shutdown();
		break;
	default:
		break;
	}
}

}

bool obs_module_load(void)
{
	kModuleLog.info("Loading Parlanta OBS plugin v%s", PARLANTA_VERSION);
	ParlantaPlugin::instance();
	ParlantaPlugin::setDockHooks(PluginDock::hostHooks());
	obs_register_source_s(audio_capture_filter_info(), sizeof(obs_source_info));
	obs_register_source_s(dubbed_source_info(), sizeof(obs_source_info));
	obs_register_source_s(CaptionSource::info(), sizeof(obs_source_info));
	obs_frontend_add_event_callback(on_frontend_event, nullptr);
	return true;
}

void obs_module_unload(void)
{
	obs_frontend_remove_event_callback(on_frontend_event, nullptr);
	hotkeys.reset();
	ParlantaPlugin::instance()->shutdown();
	kModuleLog.info("Parlanta OBS plugin unloaded");
}

const char *obs_module_name(void)
{
	return "Parlanta";
}

const char *obs_module_description(void)
{
	return "Parlanta — real-time AI dubbing and captions for OBS";
}
