// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include <QColor>
#include <QFont>
#include <QJsonObject>
#include <QString>

#include "common/caption_defaults.h"
#include "common/constants.h"
#include "common/language_target.h"

// The user's settings as the file holds them, every default in one place. The
// API key is not among them: it lives in the credential store.
struct Settings {
	QString audioSource;
	QString sourceLanguage = QStringLiteral("en");
	LanguageTargets languageTargets;
	QString captionMode = Parlanta::kCaptionModeTranslated;
	QString captionAlignment = CaptionDefaults::kAlignment;
	QColor captionTextColor = CaptionDefaults::textColor();
	QColor captionBgColor = CaptionDefaults::bgColor();
	int32_t captionOpacity = CaptionDefaults::kOpacity;
	QFont captionFont = CaptionDefaults::font();
	float duckingLevel = 0.2f;
	float ttsVolume = 1.0f;
	bool muteOriginal = false;
	bool autoConnect = false;
	bool dockVisible = false;
	// The language sent as closed captions into the host's outputs: a caption
	// language, or the spoken language for its final transcript; empty is off.
	QString streamCaptionLanguage;
	// Transcript files of each session; an empty folder means the host's
	// recording folder, or the user's Videos folder.
	bool transcriptFiles = false;
	QString transcriptFolder;

	// A key that is absent or of another JSON type gives its default, not the
	// previous value; the font is read only when present.
	void readJson(const QJsonObject &root);
	QJsonObject toJson() const;
};
