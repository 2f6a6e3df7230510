// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <obs.h>

#include "captions/language_caption_state.h"
#include "common/caption_defaults.h"
#include "common/line_rate_limiter.h"

// Shows the service's captions, one browser source per caption language: each
// language has a short queue, a display timer for the caption shown and a
// clear timer that blanks the source; a caption whose speech clip is playing
// is pulled forward and held. The text reaches the source through its style
// sheet. Runs on the host's user-interface thread only.
class CaptionManager : public QObject {
	Q_OBJECT

public:
	explicit CaptionManager(QObject *parent = nullptr);
	~CaptionManager() override;

	void setLanguages(const QStringList &languages, const QMap<QString, QString> &displayNames);
	void setStyle(const QString &alignment, const QColor &textColor, const QColor &bgColor, int opacity,
		      const QFont &font);
	void clearAll();
	void abandonAll();

	QString generateCss(const QString &language) const;
	QString getBrowserHtmlPath(const QString &language) const;
	static int calcDisplayMs(const QString &text, float paceFactor);

	// Puts a caption source at the bottom centre of the canvas in the given
	// scene, adding it there when it is not in it yet.
	static void placeInScene(obs_scene_t *scene, obs_source_t *source);

	const QMap<QString, LanguageCaptionState> &captionStates() const { return states; }

public slots:
	void onCaption(const QString &language, const QString &text, double durationSec, int clipId,
		       bool syncWithAudio);
	void onCaptionCleared(const QString &language);
	void onClipStarted(const QString &language, int clipId);
	void onClipEnded(const QString &language, int clipId);
	void onDisplayTimerTick(const QString &language);
	void onClearTimerTick(const QString &language);

private:
	// Scheduling.
	LanguageCaptionState makeState(const QString &code, const QMap<QString, QString> &displayNames);
	void enqueueCaption(LanguageCaptionState &state, const QString &text, double durationSec, int clipId,
			    bool syncWithAudio);
	void advanceQueue(LanguageCaptionState &state);
	int displayMsFor(const QString &text, double durationSec) const;

	// Caption sources in the host.
	void createSourceForLanguage(LanguageCaptionState &state);
	void destroySourceForLanguage(LanguageCaptionState &state);
	void updateObsText(LanguageCaptionState &state, const QString &text);
	void autoPlaceCaptionSource(obs_source_t *source);
	void reattachSource(const LanguageCaptionState &state);
	obs_source_t *createBrowserSource(const LanguageCaptionState &state);
	void schedulePlacement(const QString &sourceName);
	void pushCss(obs_source_t *source, const QString &language) const;

	// Page file and style sheet.
	void updateBrowserSourceFiles(const LanguageCaptionState &state, const QString &text);
	QString styledTemplate() const;

	QMap<QString, LanguageCaptionState> states;
	float paceFactor = 1.0f;
	// The caption line is kept, but a flood of captions must not flood the log.
	LineRateLimiter captionLines;

	QString alignment = CaptionDefaults::kAlignment;
	QColor textColor = CaptionDefaults::textColor();
	QColor bgColor = CaptionDefaults::bgColor();
	int opacity = CaptionDefaults::kOpacity;
	QFont font = CaptionDefaults::font();
};
