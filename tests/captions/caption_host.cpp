// SPDX-License-Identifier: GPL-2.0-or-later
#include "caption_host.h"

#include <QRegularExpression>

#include <obs.hpp>

#include "captions/caption_manager.h"
#include "common/constants.h"
#include "support/obs_fixture.h"
#include "support/stand_in_source.h"

namespace CaptionHost {

void registerBrowserStandIn()
{
	StandInSource::registerType(Parlanta::kBrowserSourceId,
				    OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW);
}

bool usePageFolder(const QTemporaryDir &folder)
{
	// The pages live in the user's private runtime folder.
	return folder.isValid() && qputenv("XDG_RUNTIME_DIR", folder.path().toUtf8());
}

// The order matters: the page folder comes first, so a folder that could not be made returns false
// before any host is started, and the type is registered last, because libobs has to be running to
// take a source type.
bool startBrowserHost(const QTemporaryDir &pageFolder)
{
	if (!usePageFolder(pageFolder) || !ObsFixture::start(false))
		return false;
	registerBrowserStandIn();
	return true;
}

// obs_source_get_settings adds a reference, so the caller owns the result and must release it, as
// cssOf does by way of OBSDataAutoRelease.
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
	// Anchored at the end of the sheet, so it is the closing rules that count. A text holding a
	// quote or a backslash does not match and reads as empty, like a hidden caption.
	static const QRegularExpression textRule(QStringLiteral(
		R"re( #caption-text \{ display: block; \} #caption-text::after \{ content: "([^"\\]*)"; white-space: pre-wrap; \}$)re"));
	const QRegularExpressionMatch match = textRule.match(css);
	return match.hasMatch() ? match.captured(1) : QString();
}

QString shownOn(const QString &sourceName)
{
	return shownText(cssOf(sourceName));
}

bool exists(const QString &sourceName)
{
	OBSSourceAutoRelease source = obs_get_source_by_name(sourceName.toUtf8().constData());
	return source != nullptr;
}

QString sheetOf(const CaptionManager &manager, const QString &language)
{
	return manager.generateCss(manager.captionStates().value(language));
}

CaptionLook lookOf(const CaptionManager &manager, const QString &language)
{
	return manager.captionLook(manager.captionStates().value(language));
}

}
