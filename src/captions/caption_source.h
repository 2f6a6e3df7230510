// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

#include <QMutex>
#include <QPoint>

#include <obs.h>

#include "captions/caption_painter.h"

// The plug-in's own caption source "parlanta_caption_source", for hosts that
// have no browser source: it draws the caption of its settings (see
// CaptionLook) the way the caption page would. A settings change lays out and
// paints the caption into an image on the thread that applies it; the image
// is handed over under a short lock and uploaded as a texture on the next
// video tick; rendering only draws that texture.
class CaptionSource {
public:
	static constexpr const char *kTypeId = "parlanta_caption_source";
	static const obs_source_info *info();

	explicit CaptionSource(obs_data_t *settings);
	~CaptionSource();
	CaptionSource(const CaptionSource &) = delete;
	CaptionSource &operator=(const CaptionSource &) = delete;

	void update(obs_data_t *settings);
	// In the graphics context: makes the texture from an image painted since.
	void uploadPending();
	void render() const;
	uint32_t width() const { return width_.load(); }
	uint32_t height() const { return height_.load(); }

private:
	std::atomic<uint32_t> width_{0};
	std::atomic<uint32_t> height_{0};

	QMutex pendingLock;
	PaintedCaption pendingCaption; // under pendingLock; a null image: nothing to show
	std::atomic<bool> pending{false};

	// Graphics thread only.
	gs_texture_t *texture = nullptr;
	QPoint texturePosition;
};
