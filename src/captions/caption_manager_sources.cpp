// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_manager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <QTimer>

#include <obs-frontend-api.h>
#include <obs.hpp>

#include "captions/caption_lines.h"
#include "captions/caption_log.h"
#include "captions/caption_source.h"
#include "common/constants.h"
#include "common/language_info.h"
#include "common/scene_items.h"

namespace {

// Caption sources are made for a 1080p canvas, 80 % of its width, and are
// scaled with the canvas, so that a caption takes the same share of the
// picture on any canvas.
constexpr float kWidthOfCanvas = 0.8f;
constexpr uint32_t kDesignWidth = 1920;
constexpr float kDesignHeight = 1080.0f;
// Where the caption box's bottom centre goes when the canvas size is unknown.
constexpr float kFallbackX = 960.0f;
constexpr float kFallbackY = 1020.0f;
constexpr float kBottomMargin = 60.0f;
// Placement waits for the host to have settled a new or re-attached source.
constexpr int kPlacementDelayMs = 500;
// Between two languages' boxes stacked one above the other, besides the
// boxes' own padding.
constexpr float kStackGap = 6.0f;
// Closer than this, an item is where the plug-in put it.
constexpr float kSamePositionPx = 0.5f;
// An item's private settings: where the plug-in last put it.
constexpr const char *kPlacedXKey = "parlantaPlacedX";
constexpr const char *kPlacedYKey = "parlantaPlacedY";
constexpr const char *kPlacedScaleKey = "parlantaPlacedScale";
constexpr const char *kPlacedAnchorKey = "parlantaPlacedAnchor";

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

// How much a caption source is scaled on this canvas; 1 on a 1080p one.
float canvasScale(CanvasSize canvas)
{
	return canvas.height ? static_cast<float>(canvas.height) / kDesignHeight : 1.0f;
}

// The margin to the canvas's edges, on whole pixels like every place the
// plug-in gives a caption, so that boxes are drawn sharp on any canvas.
float canvasMargin(CanvasSize canvas)
{
	return std::round(kBottomMargin * canvasScale(canvas));
}

vec2 bottomCentre(CanvasSize canvas)
{
	vec2 pos;
	vec2_set(&pos, canvas.width ? static_cast<float>(canvas.width) * 0.5f : kFallbackX,
		 canvas.height ? static_cast<float>(canvas.height) - canvasMargin(canvas) : kFallbackY);
	return pos;
}

// Where the stack starts, which point of each box is anchored there, and
// which way the stack grows (-1 upwards).
struct StackStart {
	vec2 pos;
	uint32_t anchor;
	float direction;
};

StackStart stackStart(CanvasSize canvas, const QString &position)
{
	const vec2 bottom = bottomCentre(canvas);
	const float margin = canvasMargin(canvas);
	const float width = canvas.width ? static_cast<float>(canvas.width) : 2.0f * kFallbackX;
	StackStart start{bottom, OBS_ALIGN_BOTTOM, -1.0f};
	if (position == CaptionStyle::kTopCentre) {
		vec2_set(&start.pos, bottom.x, margin);
		start.anchor = OBS_ALIGN_TOP;
		start.direction = 1.0f;
	} else if (position == CaptionStyle::kLowerThirdLeft) {
		vec2_set(&start.pos, margin, bottom.y);
		start.anchor = OBS_ALIGN_BOTTOM | OBS_ALIGN_LEFT;
	} else if (position == CaptionStyle::kLowerThirdRight) {
		vec2_set(&start.pos, width - margin, bottom.y);
		start.anchor = OBS_ALIGN_BOTTOM | OBS_ALIGN_RIGHT;
	}
	return start;
}

// Languages outside the catalogue come last.
qsizetype catalogueIndex(const QString &code)
{
	const auto it = std::find_if(kSupportedLanguages.cbegin(), kSupportedLanguages.cend(),
				     [&code](const LanguageInfo &info) { return info.code == code; });
	return std::distance(kSupportedLanguages.cbegin(), it);
}

// The height a browser source takes in the stack: its own, or what it was made with.
float browserBoxHeight(obs_source_t *source, int fitted)
{
	uint32_t height = obs_source_get_height(source);
	if (!height) {
		OBSDataAutoRelease settings = obs_source_get_settings(source);
		height = static_cast<uint32_t>(std::max<long long>(obs_data_get_int(settings, "height"), 0));
	}
	return static_cast<float>(height ? static_cast<int>(height) : fitted);
}

bool samePosition(const vec2 &a, const vec2 &b)
{
	return std::fabs(a.x - b.x) < kSamePositionPx && std::fabs(a.y - b.y) < kSamePositionPx;
}

// Whether the item still stands as the plug-in put it: anchored at its bottom
// centre, neither turned, bounded nor scaled otherwise than the plug-in
// scaled it, at the position last set. An item with nothing remembered
// (placed before the plug-in remembered them) is the plug-in's when it
// stands unscaled at the bottom centre.
bool keepsOurPlacement(obs_sceneitem_t *item, const vec2 &base)
{
	obs_transform_info info = {};
	obs_sceneitem_get_info2(item, &info);
	OBSDataAutoRelease priv = obs_sceneitem_get_private_settings(item);
	const float scale = obs_data_has_user_value(priv, kPlacedScaleKey)
				    ? static_cast<float>(obs_data_get_double(priv, kPlacedScaleKey))
				    : 1.0f;
	const auto anchor = obs_data_has_user_value(priv, kPlacedAnchorKey)
				    ? static_cast<uint32_t>(obs_data_get_int(priv, kPlacedAnchorKey))
				    : uint32_t(OBS_ALIGN_BOTTOM);
	if (info.alignment != anchor || info.rot != 0.0f || std::fabs(info.scale.x - scale) > 1e-4f ||
	    std::fabs(info.scale.y - scale) > 1e-4f || info.bounds_type != OBS_BOUNDS_NONE)
		return false;
	vec2 ours = base;
	if (obs_data_has_user_value(priv, kPlacedXKey))
		vec2_set(&ours, static_cast<float>(obs_data_get_double(priv, kPlacedXKey)),
			 static_cast<float>(obs_data_get_double(priv, kPlacedYKey)));
	return samePosition(info.pos, ours);
}

void rememberOurPlacement(obs_sceneitem_t *item, const vec2 &pos, float scale, uint32_t anchor)
{
	OBSDataAutoRelease priv = obs_sceneitem_get_private_settings(item);
	obs_data_set_int(priv, kPlacedAnchorKey, anchor);
	obs_data_set_double(priv, kPlacedXKey, pos.x);
	obs_data_set_double(priv, kPlacedYKey, pos.y);
	obs_data_set_double(priv, kPlacedScaleKey, scale);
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
		updateBrowserSourceFiles(state);
	const QByteArray name = state.sourceName.toUtf8();
	const char *typeId = captionSourceType();
	OBSSourceAutoRelease found = obs_get_source_by_name(name.constData());
	// One the host removed but something still holds is not found again.
	if (found && obs_source_removed(found))
		found = nullptr;

	if (found && std::strcmp(obs_source_get_id(found), typeId) != 0) {
		kCaptionLog.info("migrating source '%s' from %s to %s", name.constData(), obs_source_get_id(found),
				 typeId);
		found = nullptr;
		removeFromCurrentScene(name.constData());
	}
	state.source = found.Get();

	if (state.source) {
		kCaptionLog.info("reattached to existing source '%s'", name.constData());
		reattachSource(state);
	} else {
		OBSSourceAutoRelease created = createCaptionSource(state);
		state.source = created.Get();
		if (!state.source) {
			kCaptionLog.warning("failed to create source '%s'", name.constData());
			return;
		}
		kCaptionLog.info("created source '%s'", name.constData());
	}
	schedulePlacement();
}

// The user's size and other settings stay; the page and what it shows are ours.
void CaptionManager::reattachSource(const LanguageCaptionState &state)
{
	OBSDataAutoRelease settings = obs_data_create();
	writeContent(settings, state);
	obs_source_update(state.source, settings);
}

// The plug-in's own source takes its height from its lines; a browser source
// is given the height of a box of them.
OBSSourceAutoRelease CaptionManager::createCaptionSource(const LanguageCaptionState &state)
{
	OBSDataAutoRelease settings = obs_data_create();
	writeContent(settings, state);
	obs_data_set_int(settings, "width", static_cast<int>(static_cast<float>(kDesignWidth) * kWidthOfCanvas));
	if (browserAvailable)
		obs_data_set_int(settings, "height", CaptionLines::boxHeight(state.style));
	return obs_source_create(captionSourceType(), state.sourceName.toUtf8().constData(), settings, nullptr);
}

void CaptionManager::writeContent(obs_data_t *settings, const LanguageCaptionState &state) const
{
	if (!browserAvailable) {
		captionLook(state).writeTo(settings);
		return;
	}
	obs_data_set_bool(settings, "is_local_file", true);
	obs_data_set_string(settings, "local_file", getBrowserHtmlPath(state.language).toUtf8().constData());
	obs_data_set_string(settings, "css", generateCss(state).toUtf8().constData());
}

void CaptionManager::schedulePlacement()
{
	if (placementPending)
		return;
	placementPending = true;
	QTimer::singleShot(kPlacementDelayMs, this, [this] {
		placementPending = false;
		followProgramScene();
	});
}

void CaptionManager::followProgramScene()
{
	OBSSourceAutoRelease sceneSource = obs_frontend_get_current_scene();
	if (!sceneSource)
		return;
	obs_scene_t *scene = obs_scene_from_source(sceneSource);
	if (scene)
		placeInScene(scene);
}

// A source the host removed while the manager held it (a remote control's
// removal of the input, say): the host's source of that name is taken, or one is made.
void CaptionManager::refindRemovedSources()
{
	for (LanguageCaptionState &state : states) {
		if (!state.source || !obs_source_removed(state.source))
			continue;
		state.source = nullptr;
		createSourceForLanguage(state);
	}
}

QList<const LanguageCaptionState *> CaptionManager::stackOrder() const
{
	QList<const LanguageCaptionState *> order;
	for (const LanguageCaptionState &state : states) {
		if (state.source && state.textSource.isEmpty())
			order << &state;
	}
	std::stable_sort(order.begin(), order.end(), [](const LanguageCaptionState *a, const LanguageCaptionState *b) {
		return catalogueIndex(a->language) < catalogueIndex(b->language);
	});
	return order;
}

void CaptionManager::placeInScene(obs_scene_t *scene)
{
	refindRemovedSources();
	const CanvasSize canvas = canvasSize();
	const vec2 base = bottomCentre(canvas);
	const float scale = canvasScale(canvas);

	// A language placed apart from the others starts a stack of its own there.
	struct Slot {
		obs_source_t *source;
		float height;
		QString position;
		bool moved = false;
		vec2 pos = {};
	};
	std::vector<Slot> stack;
	for (const LanguageCaptionState *state : stackOrder()) {
		const int fitted = CaptionLines::boxHeight(state->style);
		stack.push_back(
			{state->source,
			 browserAvailable ? browserBoxHeight(state->source, fitted) : static_cast<float>(fitted),
			 state->style.position});
	}

	SceneItems::editLocked(scene, [&](obs_scene_t *locked) {
		QMap<QString, float> edges;
		for (Slot &slot : stack) {
			const StackStart start = stackStart(canvas, slot.position);
			float &edge = edges.insert(slot.position, edges.value(slot.position, start.pos.y)).value();
			bool added = false;
			obs_sceneitem_t *item = SceneItems::findOrAddOnce(locked, slot.source, &added);
			// Taken out or placed by the user: it keeps its place and takes no room in the stack.
			if (!item || (!added && !keepsOurPlacement(item, base)))
				continue;
			vec2_set(&slot.pos, start.pos.x, edge);
			vec2 current;
			obs_sceneitem_get_pos(item, &current);
			slot.moved = added || !samePosition(current, slot.pos);
			obs_sceneitem_set_alignment(item, start.anchor);
			obs_sceneitem_set_pos(item, &slot.pos);
			vec2 scaled;
			vec2_set(&scaled, scale, scale);
			obs_sceneitem_set_scale(item, &scaled);
			rememberOurPlacement(item, slot.pos, scale, start.anchor);
			edge += start.direction * std::round((slot.height + kStackGap) * scale);
		}
	});
	for (const Slot &slot : stack) {
		if (slot.moved)
			kCaptionLog.info("placed '%s' at %s (%.0f, %.0f)", obs_source_get_name(slot.source),
					 slot.position == CaptionStyle::kBottomCentre ? "bottom-centre"
										      : qUtf8Printable(slot.position),
					 slot.pos.x, slot.pos.y);
	}
}

void CaptionManager::releaseSources()
{
	sourcesReleased = true;
	for (LanguageCaptionState &state : states)
		state.source = nullptr;
	kCaptionLog.info("gave back the caption sources of the scene collection being cleared");
}

// The text shown meanwhile is drawn by the source found or made.
void CaptionManager::restoreSources()
{
	if (!sourcesReleased)
		return;
	sourcesReleased = false;
	for (LanguageCaptionState &state : states) {
		if (!state.source)
			createSourceForLanguage(state);
	}
}

void CaptionManager::updateObsText(LanguageCaptionState &state, const QString &text)
{
	if (state.textSource.isEmpty() && !state.source && !sourcesReleased) {
		kCaptionLog.warning("updateObsText for '%s' but source is null", qUtf8Printable(state.language));
		return;
	}
	state.currentText = text;
	beginPages(state, text);
	showPage(state);
}

// The page on screen now, into the language's text source or caption source.
void CaptionManager::showPage(const LanguageCaptionState &state)
{
	if (!state.textSource.isEmpty())
		writeIntoTextSource(state.textSource, shownPage(state));
	else
		pushContent(state);
}

// Only the sheet, or the text and style: every other setting stays as it is.
void CaptionManager::pushContent(const LanguageCaptionState &state) const
{
	if (!state.source)
		return;
	OBSDataAutoRelease settings = obs_data_create();
	if (browserAvailable)
		obs_data_set_string(settings, "css", generateCss(state).toUtf8().constData());
	else
		captionLook(state).writeTo(settings);
	obs_source_update(state.source, settings);
}

QString CaptionManager::ownSourceText(const LanguageCaptionState &state) const
{
	return state.textSource.isEmpty() ? shownPage(state) : QString();
}

void CaptionManager::setTextSources(const QMap<QString, QString> &sources)
{
	const QMap<QString, QString> before = std::exchange(textSources, sources);
	for (auto it = before.cbegin(); it != before.cend(); ++it) {
		if (sources.value(it.key()) != it.value())
			writeIntoTextSource(it.value(), QString());
	}
	for (LanguageCaptionState &state : states) {
		const QString chosen = sources.value(state.language);
		if (chosen == state.textSource)
			continue;
		state.textSource = chosen;
		// The pages of the caption shown are cut anew for where it goes now.
		beginPages(state, state.currentText);
		if (!chosen.isEmpty())
			writeIntoTextSource(chosen, shownPage(state));
		pushContent(state);
	}
	// A language drawn elsewhere leaves the stack, one drawn here again joins it.
	schedulePlacement();
}

// Only the "text" setting: the source's font, colour and everything else stay the user's.
void CaptionManager::writeIntoTextSource(const QString &sourceName, const QString &text)
{
	OBSSourceAutoRelease target = obs_get_source_by_name(sourceName.toUtf8().constData());
	if (!target) {
		if (!missingTextSources.contains(sourceName)) {
			missingTextSources << sourceName;
			kCaptionLog.warning("text source '%s' for captions not found", qUtf8Printable(sourceName));
		}
		return;
	}
	missingTextSources.removeAll(sourceName);
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_string(settings, "text", text.toUtf8().constData());
	obs_source_update(target, settings);
}

void CaptionManager::destroySourceForLanguage(LanguageCaptionState &state)
{
	stopTimers(state);
	// The source stays in the host's scenes showing its last text; only our reference goes.
	state.source = nullptr;
}
