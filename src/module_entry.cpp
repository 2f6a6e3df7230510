// SPDX-License-Identifier: GPL-2.0-or-later
// The host's entry points: they hold the plug-in's parts, start them when the
// host has finished loading and take them down when it exits.
#include <QFileInfo>
#include <QPointer>

#include <obs-frontend-api.h>
#include <obs-module.h>

#include "audio/audio_capture_filter.h"
#include "audio/dubbed_source.h"
#include "captions/caption_source.h"
#include "common/logger.h"
#include "dock/plugin_dock.h"
#include "plugin_parts.h"

OBS_DECLARE_MODULE()
OBS_MODULE_USE_DEFAULT_LOCALE("parlanta-obs", "en-US")

namespace {

// From the module's load until it is removed from memory; the parts in it
// exist from the end of the host's loading until it exits.
PluginParts &parts()
{
	static PluginParts instance;
	return instance;
}

// The dock panel, from the parts' start until their shutdown.
QPointer<PluginDock> dock;

void start()
{
	// Asked before the settings are read: a start without their file is a first start.
	const bool firstStart = !QFileInfo::exists(Settings::filePath());
	parts().initialize();
	if (!dock)
		dock = PluginDock::openInHost(&parts().session(), parts().sources(), firstStart);
}

// The dock goes first, so that the settings the parts save hold its visibility.
void stop()
{
	if (dock) {
		dock->closeInHost();
		dock = nullptr;
	}
	parts().shutdown();
}

void on_frontend_event(enum obs_frontend_event event, void *)
{
	switch (event) {
	case OBS_FRONTEND_EVENT_FINISHED_LOADING:
		start();
		kModuleLog.info("Parlanta plugin initialized");
		break;
	case OBS_FRONTEND_EVENT_EXIT:
		stop();
		break;
	default:
		parts().onFrontendEvent(event);
		break;
	}
}

}

bool obs_module_load(void)
{
	kModuleLog.info("Loading Parlanta OBS plugin v%s", PARLANTA_VERSION);
	parts();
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
