// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <QMutex>
#include <QSize>

#include <obs.h>

#include "captions/caption_look.h"
#include "captions/caption_paint_worker.h"
#include "captions/caption_texture.h"

// The plug-in's own caption source "parlanta_caption_source", for hosts that
// have no browser source: it draws the caption of its settings (see
// CaptionLook) the way the caption page would. The host applies a settings
// change on its video thread, which only takes the look and asks the caption
// painting thread for it. That thread lays the caption out, paints it into an
// image and copies the image's box into a texture of the area's size, in the
// graphics context, so that the next frame shows it; rendering draws that box
// of the texture, or nothing at all while the caption is blank.
class CaptionSource final : private CaptionPaintWorker::Client {
public:
	static constexpr const char *kTypeId = "parlanta_caption_source";
	static const obs_source_info *info();

	explicit CaptionSource(obs_data_t *settings);
	~CaptionSource();
	CaptionSource(const CaptionSource &) = delete;
	CaptionSource &operator=(const CaptionSource &) = delete;

	void update(obs_data_t *settings);
	void render() const;
	uint32_t width() const { return width_.load(); }
	uint32_t height() const { return height_.load(); }

	// Whether the texture shows the latest settings applied.
	bool isShown() const { return shown.load() == requested.load(); }

private:
	struct Request {
		CaptionLook look;
		QSize size;
		uint64_t number = 0;
	};

	void paintLatest(CaptionPainter &painter) override;

	std::atomic<uint32_t> width_{0};
	std::atomic<uint32_t> height_{0};
	// Numbers of the settings applied and shown, counted from one.
	std::atomic<uint64_t> requested{0};
	std::atomic<uint64_t> shown{0};

	QMutex requestLock;
	Request request; // under requestLock: the latest settings applied

	uint64_t painted = 0; // the painting thread only

	// In the graphics context.
	CaptionTexture texture;

	// Held while the source lives; the destructor first takes the source off it.
	std::shared_ptr<CaptionPaintWorker> worker;
};
