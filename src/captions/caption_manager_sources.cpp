// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_manager.h"

#include <cstring>

#include <QTimer>

#include <obs-frontend-api.h>
#include <obs.hpp>

#include "captions/caption_log.h"
#include "captions/caption_source.h"
#include "common/constants.h"

namespace {

constexpr float kWidthOfCanvas = 0.8f;
constexpr int kFallbackWidth = 1536;
constexpr int kSourceHeight = 240;
// Where the caption box's bottom centre goes when the canvas size is unknown.
constexpr float kFallbackX = 960.0f;
constexpr float kFallbackY = 1020.0f;
constexpr float kBottomMargin = 60.0f;
// Placement waits for the host to have settled a new or re-attached source.
constexpr int kPlacementDelayMs = 500;

struct CanvasSize {
	uint32_t width = 0;
	uint32_t height = 0;
};

// Both 0 when the host has no video settings.
CanvasSize canvasSize()
{
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	return {ovi.base_width, ovi.base_height};
}

void removeFromCurrentScene(const char *name)
{
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	if (!sceneSource)
		return;
	obs_scene_t *scene = obs_scene_from_source(sceneSource);
	obs_sceneitem_t *item = scene ? obs_scene_find_source(scene, name) : nullptr;
	if (item)
		obs_sceneitem_remove(item);
}

}

bool CaptionManager::hostHasBrowserSource()
{
	if (!obs_initialized())
		return false;
	const char *id = nullptr;
	for (size_t i = 0; obs_enum_input_types(i, &id); ++i) {
		if (std::strcmp(id, Parlanta::kBrowserSourceId) == 0)
			return true;
	}
	return false;
}

const char *CaptionManager::captionSourceType() const
{
	return browserAvailable ? Parlanta::kBrowserSourceId : CaptionSource::kTypeId;
}

// A source of that name but of the other type (a placeholder the host keeps
// for a browser source it does not have, say) is replaced by one of ours.
void CaptionManager::createSourceForLanguage(LanguageCaptionState &state)
{
	if (browserAvailable)
		updateBrowserSourceFiles(state, state.currentText);
	const QByteArray name = state.sourceName.toUtf8();
	const char *typeId = captionSourceType();
	state.source = obs_get_source_by_name(name.constData());

	if (state.source && std::strcmp(obs_source_get_id(state.source), typeId) != 0) {
		kCaptionLog.info("migrating source '%s' from %s to %s", name.constData(),
				 obs_source_get_id(state.source), typeId);
		obs_source_release(state.source);
		state.source = nullptr;
		removeFromCurrentScene(name.constData());
	}

	if (state.source) {
		kCaptionLog.info("reattached to existing source '%s'", name.constData());
		reattachSource(state);
	} else {
		state.source = createCaptionSource(state);
		if (!state.source) {
			kCaptionLog.warning("failed to create source '%s'", name.constData());
			return;
		}
		kCaptionLog.info("created source '%s'", name.constData());
	}
	// The host renames a new source whose name is still taken (by an old source
	// of another type kept in other scenes); placement must find ours.
	schedulePlacement(QString::fromUtf8(obs_source_get_name(state.source)));
}

// The user's size and other settings stay; the page and what it shows are ours.
void CaptionManager::reattachSource(const LanguageCaptionState &state)
{
	OBSDataAutoRelease settings = obs_data_create();
	writeContent(settings, state.language);
	obs_source_update(state.source, settings);
}

obs_source_t *CaptionManager::createCaptionSource(const LanguageCaptionState &state)
{
	const CanvasSize canvas = canvasSize();
	const int width = canvas.width ? static_cast<int>(static_cast<float>(canvas.width) * kWidthOfCanvas)
				       : kFallbackWidth;
	OBSDataAutoRelease settings = obs_data_create();
	writeContent(settings, state.language);
	obs_data_set_int(settings, "width", width);
	obs_data_set_int(settings, "height", kSourceHeight);
	return obs_source_create(captionSourceType(), state.sourceName.toUtf8().constData(), settings, nullptr);
}

void CaptionManager::writeContent(obs_data_t *settings, const QString &language) const
{
	if (!browserAvailable) {
		captionLook(language).writeTo(settings);
		return;
	}
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", getBrowserHtmlPath(language).toUtf8().constData());
	obs_data_set_string(settings, "css", generateCss(language).toUtf8().constData());
}

void CaptionManager::schedulePlacement(const QString &sourceName)
{
	QTimer::singleShot(kPlacementDelayMs, this, [this, sourceName] {
		OBSSourceAutoRelease source = obs_get_source_by_name(sourceName.toUtf8().constData());
		if (source)
			autoPlaceCaptionSource(source);
	});
}

void CaptionManager::autoPlaceCaptionSource(obs_source_t *source)
{
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	if (!sceneSource)
		return;
	obs_scene_t *scene = obs_scene_from_source(sceneSource);
	if (scene)
		placeInScene(scene, source);
}

void CaptionManager::placeInScene(obs_scene_t *scene, obs_source_t *source)
{
	const CanvasSize canvas = canvasSize();
	const float x = canvas.width ? static_cast<float>(canvas.width) * 0.5f : kFallbackX;
	const float y = canvas.height ? static_cast<float>(canvas.height) - kBottomMargin : kFallbackY;

	struct Placement {
		obs_source_t *source;
		vec2 pos;
		bool placed;
	};
	Placement placement = {source, {}, false};
	vec2_set(&placement.pos, x, y);
	// Under the graphics context and then the scene's lock, as the host's own
	// window adds an item. The front end reads the scene as soon as it hears
	// of a new item, and a remote control adding an item from another thread
	// holds that lock while the host tells of it: an item added outside the
	// lock could leave the two threads waiting for each other, and the host's
	// window frozen. The graphics thread takes the context before the lock.
	obs_enter_graphics();
	obs_scene_atomic_update(
		scene,
		[](void *data, obs_scene_t *locked) {
			auto &wanted = *static_cast<Placement *>(data);
			obs_sceneitem_t *item = obs_scene_find_source(locked, obs_source_get_name(wanted.source));
			if (!item)
				item = obs_scene_add(locked, wanted.source);
			if (!item)
				return;
			// The item's anchor is the bottom centre of the caption box.
			obs_sceneitem_set_alignment(item, OBS_ALIGN_BOTTOM);
			obs_sceneitem_set_pos(item, &wanted.pos);
			wanted.placed = true;
		},
		&placement);
	obs_leave_graphics();
	if (placement.placed)
		kCaptionLog.info("placed '%s' at bottom-centre (%.0f, %.0f)", obs_source_get_name(source), x, y);
}

void CaptionManager::updateObsText(LanguageCaptionState &state, const QString &text)
{
	if (!state.source) {
		kCaptionLog.warning("updateObsText for '%s' but source is null", qUtf8Printable(state.language));
		return;
	}
	state.currentText = text;
	pushContent(state.source, state.language);
}

// Only the sheet, or the text and style: every other setting stays as it is.
void CaptionManager::pushContent(obs_source_t *source, const QString &language) const
{
	OBSDataAutoRelease settings = obs_data_create();
	if (browserAvailable)
		obs_data_set_string(settings, "css", generateCss(language).toUtf8().constData());
	else
		captionLook(language).writeTo(settings);
	obs_source_update(source, settings);
}

void CaptionManager::destroySourceForLanguage(LanguageCaptionState &state)
{
	for (QTimer **timer : {&state.displayTimer, &state.clearTimer}) {
		if (!*timer)
			continue;
		(*timer)->stop();
		(*timer)->deleteLater();
		*timer = nullptr;
	}
	// The source stays in the host's scenes showing its last text; only our reference goes.
	if (state.source) {
		obs_source_release(state.source);
		state.source = nullptr;
	}
}
