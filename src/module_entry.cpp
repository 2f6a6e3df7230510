// SPDX-License-Identifier: GPL-2.0-or-later
// The host's entry points: a thin layer over the controller.
#include <QFileInfo>
#include <QPointer>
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

// The dock panel, from the controller's start until its shutdown.
QPointer<PluginDock> dock;
// From the end of the host's loading until it exits: hotkeys reach the controller.
std::unique_ptr<SessionHotkeys> hotkeys;

void start()
{
	ParlantaPlugin *plugin = ParlantaPlugin::instance();
	// Asked before the settings are read: a start without their file is a first start.
	const bool firstStart = !QFileInfo::exists(Settings::filePath());
	plugin->initialize();
	if (!dock)
		dock = PluginDock::openInHost(plugin, firstStart);
	if (!hotkeys) {
		hotkeys = std::make_unique<SessionHotkeys>(*plugin);
		hotkeys->loadBindings(obs_frontend_get_profile_config());
	}
}

// The dock goes first, so that the settings the controller saves hold its visibility.
void stop()
{
	hotkeys.reset();
	if (dock) {
		dock->closeInHost();
		dock = nullptr;
	}
	ParlantaPlugin::instance()->shutdown();
}

void on_frontend_event(enum obs_frontend_event event, void *)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		start();
		kModuleLog.info("Parlanta plugin initialized");
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
		if (hotkeys)
			hotkeys->loadBindings(obs_frontend_get_profile_config());
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		stop();
		break;
	default:
		ParlantaPlugin::instance()->onFrontendEvent(event);
		break;
	}
}

}

bool obs_module_load(void)
{
	kModuleLog.info("Loading Parlanta OBS plugin v%s", PARLANTA_VERSION);
	ParlantaPlugin::instance();
	obs_register_source_s(audio_capture_filter_info(), sizeof(obs_source_info));
	obs_register_source_s(dubbed_source_info(), sizeof(obs_source_info));
	obs_register_source_s(CaptionSource::info(), sizeof(obs_source_info));
	obs_frontend_add_event_callback(on_frontend_event, nullptr);
	return true;
}

void obs_module_unload(void)
{
	obs_frontend_remove_event_callback(on_frontend_event, nullptr);
	stop();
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
