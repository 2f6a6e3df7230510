// SPDX-License-Identifier: GPL-2.0-or-later
#include "caption_host.h"

#include <QRegularExpression>

#include <obs.hpp>

namespace CaptionHost {

namespace {

const char *stand_in_name(void *)
{
	return "Browser stand-in";
}

void *stand_in_create(obs_data_t *, obs_source_t *)
{
	static int instance;
	return &instance;
}

void stand_in_destroy(void *) {}

uint32_t stand_in_size(void *)
{
	return 0;
}

void stand_in_render(void *, gs_effect_t *) {}

}

void registerBrowserStandIn()
{
	obs_source_info info = {};
	info.id = "browser_source";
	info.type = OBS_SOURCE_TYPE_INPUT;
	info.output_flags = OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW;
	info.get_name = stand_in_name;
	info.create = stand_in_create;
	info.destroy = stand_in_destroy;
	info.get_width = stand_in_size;
	info.get_height = stand_in_size;
	info.video_render = stand_in_render;
	obs_register_source(&info);
}

bool usePageFolder(const QTemporaryDir &folder)
{
	// The pages live in the user's private runtime folder.
	return folder.isValid() && qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
}

obs_data_t *settingsOf(const QString &sourceName)
{
	OBSSourceAutoRelease source = obs_get_source_by_name(sourceName.toUtf8().constData());
	return source ? obs_source_get_settings(source) : nullptr;
}

QString cssOf(const QString &sourceName)
{
	OBSDataAutoRelease settings = settingsOf(sourceName);
	return settings ? QString::fromUtf8(obs_data_get_string(settings, "css")) : QString();
}

QString shownText(const QString &css)
{
	static const QRegularExpression textRule(QStringLiteral(
		R"re( #caption-text \{ display: block; \} #caption-text::after \{ content: "([^"\\]*)"; white-space: pre-wrap; \}$)re"));
	const QRegularExpressionMatch match = textRule.match(css);
	return match.hasMatch() ? match.captured(1) : QString();
}

bool exists(const QString &sourceName)
{
	OBSSourceAutoRelease source = obs_get_source_by_name(sourceName.toUtf8().constData());
	return source != nullptr;
}

}
