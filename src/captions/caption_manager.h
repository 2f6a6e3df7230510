// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <obs.h>

#include "captions/caption_look.h"
#include "captions/language_caption_state.h"
#include "common/caption_style.h"
#include "common/line_rate_limiter.h"

// Shows the service's captions, one caption source per caption language: each
// language has a short queue, a display timer for the caption shown and a
// clear timer that blanks the source; a caption whose speech clip is playing
// is pulled forward and held. A caption is worth its timeliness: while others
// wait, the one shown is cut short (never below the time to read it), so that
// each waiting one comes up within about kCatchUpMs of its arrival; one that
// would make a newer one later than that is dropped unseen. The caption source is the host's browser
// source, whose page gets the text through its style sheet; a host without
// one gets the plug-in's own caption source, which draws text and style from
// its settings. Runs on the host's user-interface thread only.
class CaptionManager : public QObject {
	Q_OBJECT

public:
	explicit CaptionManager(QObject *parent = nullptr);
	~CaptionManager() override;

	void setLanguages(const QStringList &languages, const QMap<QString, QString> &displayNames);
	void setStyle(const CaptionStyle &style);
	// Languages with a font and colours of their own; the rest take the style's.
	void setLanguageLooks(const CaptionLanguageLooks &looks);
	// Languages whose captions are written into a text source of the user's
	// own (code to source name), into its "text" setting on the same schedule,
	// instead of being drawn by the plug-in's caption source, which then stays
	// blank and out of the stack. A source no longer chosen is blanked.
	void setTextSources(const QMap<QString, QString> &sources);
	void clearAll();
	void abandonAll();
	// The host clears its scene collection (to load another, or as it quits)
	// and must be left no reference to any of its sources: the caption
	// sources are given back, and until restoreSources() none is found or
	// made; the captions go on being scheduled meanwhile, unseen. Then each
	// language takes the new collection's source of its name, or a new one.
	void releaseSources();
	void restoreSources();

	// Whether the host has its browser source; asked once, when the manager is made.
	bool browserSourceAvailable() const { return browserAvailable; }
	static bool hostHasBrowserSource();

	// The page's style sheet for the language, with the text it shows.
	QString generateCss(const LanguageCaptionState &state) const;
	// What the plug-in's own caption source of the language is to draw.
	CaptionLook captionLook(const LanguageCaptionState &state) const;
	QString getBrowserHtmlPath(const QString &language) const;
	static int calcDisplayMs(const QString &text, float paceFactor);
	// The least time a caption is shown even when others wait: 0.8 s a line.
	static int readableMs(const QString &text, int displayMs);
	// How soon after its arrival a caption is on screen at the latest, when
	// the readable times of those before it allow.
	static constexpr int kCatchUpMs = 1500;
	// Waiting captions are shown a little past that rather than dropped.
	static constexpr int kCatchUpGraceMs = 250;

	// Puts every caption source into the scene, stacked upwards from the
	// bottom centre of the canvas in the catalogue's order, each box above the
	// one before with a gap. A source the scene held before and no longer
	// holds (the user took it out) is not added again, and an item the user
	// moved, turned or scaled keeps its place: only the plug-in's own
	// placements are restacked. Sources the host removed are found again or
	// made anew first.
	void placeInScene(obs_scene_t *scene);
	// The same in the host's program scene, the one the viewers see.
	void followProgramScene();

	const QMap<QString, LanguageCaptionState> &captionStates() const { return states; }

signals:
	// A caption went on screen for a language (displayMs: its scheduled time;
	// a caption held by its speech clip may stay longer), or the language's
	// text was blanked. Emitted where the shown text changes, whether or not
	// the language's source could be made.
	void captionShown(const QString &language, const QString &text, int displayMs);
	void captionHidden(const QString &language);

public slots:
	void onCaption(const QString &language, const QString &text, double durationSec, int clipId);
	void onClipStarted(const QString &language, int clipId);
	void onClipEnded(const QString &language, int clipId);
	void onDisplayTimerTick(const QString &language);
	void onClearTimerTick(const QString &language);
	void onPageTimerTick(const QString &language);
	// The words of an utterance still being recognised, drawn as roll-up
	// text: its last lines, as many as are set, until the next caption of the
	// language replaces them. Not a caption: nothing is queued, reported or
	// written to the transcript files.
	void onWordsWhileSpeaking(const QString &language, const QString &text);

private:
	// Scheduling.
	LanguageCaptionState makeState(const QString &code, const QMap<QString, QString> &displayNames);
	void enqueueCaption(LanguageCaptionState &state, const QString &text, double durationSec, int clipId);
	void advanceQueue(LanguageCaptionState &state);
	void dropLateEntries(LanguageCaptionState &state);
	void dropOldest(LanguageCaptionState &state);
	void show(LanguageCaptionState &state, const CaptionEntry &entry);
	// Ends the shown caption sooner when a waiting one would otherwise be late.
	void hurryShown(LanguageCaptionState &state);
	int displayMsFor(const QString &text, double durationSec) const;
	// The language's display, clear and page timers go; the state is being dropped.
	void stopTimers(LanguageCaptionState &state);

	// Caption sources in the host.
	void createSourceForLanguage(LanguageCaptionState &state);
	void destroySourceForLanguage(LanguageCaptionState &state);
	void updateObsText(LanguageCaptionState &state, const QString &text);
	void showPage(const LanguageCaptionState &state);
	void refindRemovedSources();
	// The languages with a source, in the catalogue's order: the order of the stack.
	QList<const LanguageCaptionState *> stackOrder() const;
	void reattachSource(const LanguageCaptionState &state);
	OBSSourceAutoRelease createCaptionSource(const LanguageCaptionState &state);
	void schedulePlacement();
	// The page's sheet, or the native source's text and style.
	void writeContent(obs_data_t *settings, const LanguageCaptionState &state) const;
	void pushContent(const LanguageCaptionState &state) const;
	// What the plug-in's own source of the language shows.
	QString ownSourceText(const LanguageCaptionState &state) const;
	void writeIntoTextSource(const QString &sourceName, const QString &text);
	const char *captionSourceType() const;

	// Pages of a caption longer than the set lines.
	QStringList pagesFor(const LanguageCaptionState &state, const QString &text) const;
	QString lastLinesOf(const LanguageCaptionState &state, const QString &text) const;
	void beginPages(LanguageCaptionState &state, const QString &text);
	// A shown caption's pages share its display time, known once it is on screen.
	void pacePages(LanguageCaptionState &state, const QString &text, int displayMs);
	QString shownPage(const LanguageCaptionState &state) const;

	// Page file and style sheet.
	void updateBrowserSourceFiles(const LanguageCaptionState &state);
	QString styledTemplate(const CaptionStyle &style) const;
	// The style with the language's own look, where it has one.
	CaptionStyle styleFor(const QString &language) const;

	QMap<QString, LanguageCaptionState> states;
	float paceFactor = 1.0f;
	// Arrival and display times of the captions.
	QElapsedTimer clock;
	bool browserAvailable = false;
	bool placementPending = false;
	// Between releaseSources() and restoreSources().
	bool sourcesReleased = false;
	// The caption line is kept, but a flood of captions must not flood the log.
	LineRateLimiter captionLines;

	CaptionStyle style;
	CaptionLanguageLooks languageLooks;
	QMap<QString, QString> textSources;
	// Text sources found missing, told once until they are found.
	QStringList missingTextSources;
};
