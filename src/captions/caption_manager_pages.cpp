// SPDX-License-Identifier: GPL-2.0-or-later
// A caption longer than the set lines is cut into pages that the language's
// output shows one after another within the caption's display time, as
// broadcast pop-on captions do. Paging sits at the outputs: the queue and its
// timers see whole captions, and each shown caption is paged when it goes on
// screen (updateObsText) and paced by the display time it is shown for
// (show). The language's pages are kept in its state.
#include "captions/caption_manager.h"

#include <algorithm>

#include <QTimer>

#include <obs.hpp>

#include "captions/caption_lines.h"

namespace {

// Words while speaking stay this long after the last of them, when no caption follows.
constexpr int kWordsWhileSpeakingLingerMs = 3000;

// The width a caption source draws in: its own, or what it was made with.
int sourceWidth(obs_source_t *source)
{
	uint32_t width = obs_source_get_width(source);
	if (!width) {
		OBSDataAutoRelease settings = obs_source_get_settings(source);
		width = static_cast<uint32_t>(std::max<long long>(obs_data_get_int(settings, "width"), 0));
	}
	return static_cast<int>(width);
}

}

QStringList CaptionManager::pagesFor(const LanguageCaptionState &state, const QString &text) const
{
	if (text.isEmpty())
		return {};
	// A text source of the user's has a font we do not know: its lines are counted in characters.
	if (!state.textSource.isEmpty() || !state.source)
		return CaptionLines::pagesByColumns(text, style.charsPerLine, style.lines);
	return CaptionLines::pages(text, state.style, sourceWidth(state.source));
}

QString CaptionManager::lastLinesOf(const LanguageCaptionState &state, const QString &text) const
{
	CaptionStyle oneLine = state.style;
	oneLine.lines = 1;
	QStringList lines;
	if (!state.textSource.isEmpty() || !state.source)
		lines = CaptionLines::pagesByColumns(text, style.charsPerLine, 1);
	else
		lines = CaptionLines::pages(text, oneLine, sourceWidth(state.source));
	return lines.mid(std::max<qsizetype>(0, lines.size() - CaptionStyle::clampedLines(style.lines)))
		.join(QLatin1Char('\n'));
}

// The clear timer blanks the words when no caption follows them; a caption
// that does follow stops it when it is shown.
void CaptionManager::onWordsWhileSpeaking(const QString &language, const QString &text)
{
	auto it = states.find(language);
	if (it == states.end() || text.trimmed().isEmpty())
		return;
	LanguageCaptionState &state = it.value();
	updateObsText(state, lastLinesOf(state, text));
	if (!state.displayTimer->isActive())
		state.clearTimer->start(kWordsWhileSpeakingLingerMs);
}

void CaptionManager::beginPages(LanguageCaptionState &state, const QString &text)
{
	CaptionPageRun &run = state.pageRun;
	run.timer->stop();
	run.text = text;
	run.pages = pagesFor(state, text);
	run.times.clear();
	run.index = 0;
}

QString CaptionManager::shownPage(const LanguageCaptionState &state) const
{
	const CaptionPageRun &run = state.pageRun;
	if (run.text != state.currentText)
		return state.currentText;
	return run.index < run.pages.size() ? run.pages.at(run.index) : QString();
}

// A caption the source could not take (it has none) left the pages as they were.
void CaptionManager::pacePages(LanguageCaptionState &state, const QString &text, int displayMs)
{
	CaptionPageRun &run = state.pageRun;
	if (run.text != text || run.pages.size() < 2)
		return;
	run.times = CaptionLines::pageTimes(run.pages, displayMs);
	run.timer->start(run.times.first());
}

void CaptionManager::onPageTimerTick(const QString &language)
{
	auto it = states.find(language);
	if (it == states.end())
		return;
	LanguageCaptionState &state = it.value();
	CaptionPageRun &run = state.pageRun;
	if (run.index + 1 >= run.pages.size())
		return;
	++run.index;
	showPage(state);
	if (run.index + 1 < run.pages.size())
		run.timer->start(run.times.value(run.index));
}
