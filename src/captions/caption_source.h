// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>

#include <QMutex>
#include <QRect>

#include <obs.h>

#include "captions/caption_painter.h"

// The plug-in's own caption source "parlanta_caption_source", for hosts that
// have no browser source: it draws the caption of its settings (see
// CaptionLook) the way the caption page would. A settings change lays out and
// paints the caption into an image on the thread that applies it; the image
// is handed over under a short lock and its box copied into a texture of the
// area's size on the next video tick; rendering only draws that box of the
// texture.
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
	bool copyIntoTexture(const PaintedCaption &caption);

	std::atomic<uint32_t> width_{0};
	std::atomic<uint32_t> height_{0};

	// The thread that applies settings only (one at a time).
	CaptionPainter painter;

	QMutex pendingLock;
	PaintedCaption pendingCaption; // under pendingLock; a null image: nothing to show
	std::atomic<bool> pending{false};

	// Graphics thread only.
	gs_texture_t *texture = nullptr;
	QRect textureBox; // the part of the texture drawn; empty: nothing
};
