// SPDX-License-Identifier: GPL-2.0-or-later
// A caption longer than the set lines is cut into pages that the language's
// output shows one after another within the caption's display time, as
// broadcast pop-on captions do. Paging sits at the outputs: the queue and its
// timers see whole captions, and each shown caption is paged when it goes on
// screen (updateObsText) and paced once its display time is known
// (captionShown).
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
	if (textSources.contains(state.language) || !state.source)
		return CaptionLines::pagesByColumns(text, style.charsPerLine, style.lines);
	return CaptionLines::pages(text, styleFor(state.language), sourceWidth(state.source));
}

QString CaptionManager::lastLinesOf(const LanguageCaptionState &state, const QString &text) const
{
	CaptionStyle oneLine = styleFor(state.language);
	oneLine.lines = 1;
	QStringList lines;
	if (textSources.contains(state.language) || !state.source)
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
	updateObsText(it.value(), lastLinesOf(it.value(), text));
	if (!it->displayTimer->isActive())
		it->clearTimer->start(kWordsWhileSpeakingLingerMs);
}

void CaptionManager::beginPages(const LanguageCaptionState &state, const QString &text)
{
	PageRun &run = pageRuns[state.language];
	if (!run.timer) {
		run.timer = new QTimer(this);
		run.timer->setSingleShot(true);
		const QString code = state.language;
		connect(run.timer, &QTimer::timeout, this, [this, code] { onPageTimerTick(code); });
	}
	run.timer->stop();
	run.text = text;
	run.pages = pagesFor(state, text);
	run.times.clear();
	run.index = 0;
}

QString CaptionManager::shownPage(const LanguageCaptionState &state) const
{
	const auto it = pageRuns.constFind(state.language);
	if (it == pageRuns.cend() || it->text != state.currentText)
		return state.currentText;
	return it->index < it->pages.size() ? it->pages.at(it->index) : QString();
}

void CaptionManager::pacePages(const QString &language, const QString &text, int displayMs)
{
	auto it = pageRuns.find(language);
	if (it == pageRuns.end() || it->text != text || it->pages.size() < 2)
		return;
	it->times = CaptionLines::pageTimes(it->pages, displayMs);
	it->timer->start(it->times.first());
}

void CaptionManager::onPageTimerTick(const QString &language)
{
	auto state = states.find(language);
	auto run = pageRuns.find(language);
	if (state == states.end() || run == pageRuns.end() || run->index + 1 >= run->pages.size())
		return;
	++run->index;
	showPage(state.value());
	if (run->index + 1 < run->pages.size())
		run->timer->start(run->times.value(run->index));
}

void CaptionManager::dropPages(const QString &language)
{
	const auto it = pageRuns.find(language);
	if (it == pageRuns.end())
		return;
	it->timer->stop();
	it->timer->deleteLater();
	pageRuns.erase(it);
}
