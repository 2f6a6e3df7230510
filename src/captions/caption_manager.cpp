// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_manager.h"

#include <algorithm>
#include <cmath>

#include <QTimer>

#include "common/log_text.h"
#include "captions/caption_log.h"

namespace {

constexpr int kMinDisplayMs = 1800;
constexpr int kMaxDisplayMs = 8000;
// Added to the service's duration so that a caption outlasts its speech a little.
constexpr int kDurationExtraMs = 500;
constexpr float kMsPerCodeUnit = 75.0f;
// How long the last caption lingers once the queue has run dry, or a clip has ended.
constexpr int kQueueDryLingerMs = 2000;
constexpr int kClipEndLingerMs = 1500;
constexpr int kLoggedTextLength = 50;
// A line is read in 0.8 s; a line holds about 42 characters, the usual
// length of a subtitle line.
constexpr int kReadableMsPerLine = 800;
constexpr int kCodeUnitsPerLine = 42;
// A person speaks a caption or two a second; three lines a second per
// language show every caption of a normal session, while a server that sends
// thousands writes three lines and a count.
constexpr int kCaptionLinesPerWindow = 3;
constexpr qint64 kCaptionLineWindowMs = 1000;

const QString kSourceNameFormat = QStringLiteral("Parlanta Captions — %1");

}

CaptionManager::CaptionManager(QObject *parent)
	: QObject(parent), browserAvailable(hostHasBrowserSource()),
	  captionLines(kCaptionLinesPerWindow, kCaptionLineWindowMs)
{
	clock.start();
	if (!browserAvailable)
		kCaptionLog.warning(
			"browser source not available in this OBS; captions are drawn by the plug-in's own caption source");
}

CaptionManager::~CaptionManager()
{
	clearAll();
}

int CaptionManager::calcDisplayMs(const QString &text, float paceFactor)
{
	const float divisor = paceFactor > 0.0f ? paceFactor : 1.0f;
	const float ms = static_cast<float>(text.size()) * kMsPerCodeUnit / divisor;
	// Clamped before the conversion so that no length overflows the integer.
	return static_cast<int>(std::clamp(ms, float(kMinDisplayMs), float(kMaxDisplayMs)));
}

int CaptionManager::readableMs(const QString &text, int displayMs)
{
	qsizetype lines = 0;
	for (const QStringView line : QStringView(text).split(QLatin1Char('\n')))
		lines += std::max<qsizetype>(1, (line.size() + kCodeUnitsPerLine - 1) / kCodeUnitsPerLine);
	return static_cast<int>(std::min<qint64>(displayMs, qint64(lines) * kReadableMsPerLine));
}

int CaptionManager::displayMsFor(const QString &text, double durationSec) const
{
	if (!(durationSec > 0.0))
		return calcDisplayMs(text, paceFactor);
	// The duration comes from the service; clamped in floating point so that
	// no value, however large, overflows the integer.
	const double ms = std::trunc(durationSec * 1000.0) + kDurationExtraMs;
	return static_cast<int>(std::clamp(ms, double(kMinDisplayMs), double(kMaxDisplayMs)));
}

void CaptionManager::setLanguages(const QStringList &languages, const QMap<QString, QString> &displayNames)
{
	bool dropped = false;
	for (auto it = states.begin(); it != states.end();) {
		if (languages.contains(it.key())) {
			++it;
			continue;
		}
		destroySourceForLanguage(it.value());
		it = states.erase(it);
		dropped = true;
	}
	// The languages left close the stack's gap.
	if (dropped)
		schedulePlacement();
	for (const QString &code : languages) {
		if (states.contains(code))
			continue;
		LanguageCaptionState state = makeState(code, displayNames);
		// Made before the state is stored, so the new source's first sheet shows no text.
		if (!sourcesReleased)
			createSourceForLanguage(state);
		kCaptionLog.info("added state for '%s'", qUtf8Printable(code));
		states.insert(code, state);
	}
}

LanguageCaptionState CaptionManager::makeState(const QString &code, const QMap<QString, QString> &displayNames)
{
	LanguageCaptionState state;
	state.language = code;
	state.maxQueueSize = kDefaultMaxQueueSize;
	state.displayName = displayNames.value(code, code);
	state.sourceName = kSourceNameFormat.arg(state.displayName);
	state.textSource = textSources.value(code);
	state.style = styleFor(code);

	// The closures hold the code, not the state: the map copies its values.
	state.displayTimer = new QTimer(this);
	state.displayTimer->setSingleShot(true);
	connect(state.displayTimer, &QTimer::timeout, this, [this, code] { onDisplayTimerTick(code); });
	state.clearTimer = new QTimer(this);
	state.clearTimer->setSingleShot(true);
	connect(state.clearTimer, &QTimer::timeout, this, [this, code] { onClearTimerTick(code); });
	state.pageRun.timer = new QTimer(this);
	state.pageRun.timer->setSingleShot(true);
	connect(state.pageRun.timer, &QTimer::timeout, this, [this, code] { onPageTimerTick(code); });
	return state;
}

void CaptionManager::onCaption(const QString &language, const QString &text, double durationSec, int clipId)
{
	auto it = states.find(language);
	if (it == states.end()) {
		// One budget for every language without a state: the server names them.
		qint64 leftOut = 0;
		if (captionLines.admit(QString(), leftOut))
			kCaptionLog.warning("no state for language '%s' (have: %zu states)",
					    LogText::printable(language.left(kLoggedTextLength)).constData(),
					    static_cast<size_t>(states.size()));
		return;
	}
	qint64 leftOut = 0;
	if (captionLines.admit(language, leftOut)) {
		const QByteArray shown = LogText::printable(text.left(kLoggedTextLength));
		const QByteArray code = LogText::printable(language);
		if (leftOut == 0)
			kCaptionLog.info("caption for '%s': \"%s\"", code.constData(), shown.constData());
		else
			kCaptionLog.info("caption for '%s': \"%s\" (%lld earlier captions not logged)",
					 code.constData(), shown.constData(), static_cast<long long>(leftOut));
	}
	enqueueCaption(it.value(), text, durationSec, clipId);
}

void CaptionManager::enqueueCaption(LanguageCaptionState &state, const QString &text, double durationSec, int clipId)
{
	const CaptionEntry entry{text, displayMsFor(text, durationSec), clipId, clock.elapsed()};
	while (!state.queue.isEmpty() && state.queue.size() >= state.maxQueueSize)
		dropOldest(state);
	state.queue.append(entry);

	if (state.displayTimer->isActive()) {
		hurryShown(state);
		return;
	}
	kCaptionLog.info("advancing queue for '%s' (queue=%zu) [timer fallback]", qUtf8Printable(state.language),
			 static_cast<size_t>(state.queue.size()));
	advanceQueue(state);
}

void CaptionManager::advanceQueue(LanguageCaptionState &state)
{
	if (state.queue.isEmpty()) {
		state.catchUpByMs = -1;
		state.clearTimer->start(kQueueDryLingerMs);
		return;
	}
	state.clearTimer->stop();
	dropLateEntries(state);
	const CaptionEntry entry = state.queue.takeFirst();
	show(state, entry);
	state.shownSinceMs = clock.elapsed();
	state.shownReadableMs = readableMs(entry.text, entry.displayMs);
	state.shownUntilMs = state.shownSinceMs + entry.displayMs;
	// Whatever went unseen before it is older: the caption up now is newer.
	state.catchUpByMs = -1;
	state.displayTimer->start(entry.displayMs);
	hurryShown(state);
}

// An entry goes unseen, oldest first, as long as showing the waiting ones for
// their reading times would bring one of them up later than its arrival
// allows, with a little grace.
void CaptionManager::dropLateEntries(LanguageCaptionState &state)
{
	const qint64 now = clock.elapsed();
	for (;;) {
		bool late = false;
		qint64 ahead = 0;
		for (qsizetype k = 0; k < state.queue.size() && !late; ++k) {
			const CaptionEntry &entry = state.queue[k];
			late = k > 0 && now + ahead > entry.arrivedMs + kCatchUpMs + kCatchUpGraceMs;
			ahead += readableMs(entry.text, entry.displayMs);
		}
		if (!late)
			return;
		dropOldest(state);
	}
}

// What a dropped caption's arrival asks for (a newer caption up in time) is
// asked of the next one shown.
void CaptionManager::dropOldest(LanguageCaptionState &state)
{
	const qint64 due = state.queue.takeFirst().arrivedMs + kCatchUpMs;
	if (state.catchUpByMs < 0 || due < state.catchUpByMs)
		state.catchUpByMs = due;
}

// The caption shown ends early enough for every waiting one to come up in
// time, each after the reading times of those ahead of it, but not before
// its own reading time; it never ends later than its own time.
void CaptionManager::hurryShown(LanguageCaptionState &state)
{
	if (!state.displayTimer->isActive())
		return;
	qint64 bound = state.catchUpByMs;
	qint64 ahead = 0;
	for (const CaptionEntry &entry : std::as_const(state.queue)) {
		const qint64 due = entry.arrivedMs + kCatchUpMs - ahead;
		bound = bound < 0 ? due : std::min(bound, due);
		ahead += readableMs(entry.text, entry.displayMs);
	}
	if (bound < 0)
		return;
	const qint64 now = clock.elapsed();
	const qint64 until = std::max({now, state.shownSinceMs + state.shownReadableMs, bound});
	if (until >= state.shownUntilMs)
		return;
	state.shownUntilMs = until;
	state.displayTimer->start(static_cast<int>(until - now));
}

void CaptionManager::show(LanguageCaptionState &state, const CaptionEntry &entry)
{
	updateObsText(state, entry.text);
	pacePages(state, entry.text, entry.displayMs);
	emit captionShown(state.language, entry.text, entry.displayMs);
}

void CaptionManager::onDisplayTimerTick(const QString &language)
{
	auto it = states.find(language);
	if (it != states.end())
		advanceQueue(it.value());
}

void CaptionManager::onClearTimerTick(const QString &language)
{
	auto it = states.find(language);
	if (it == states.end())
		return;
	updateObsText(it.value(), QString());
	emit captionHidden(language);
}

void CaptionManager::onClipStarted(const QString &language, int clipId)
{
	auto it = states.find(language);
	if (it == states.end() || it->queue.isEmpty())
		return;
	LanguageCaptionState &state = it.value();
	const auto match = std::find_if(state.queue.cbegin(), state.queue.cend(),
					[clipId](const CaptionEntry &entry) { return entry.clipId == clipId; });
	if (match == state.queue.cend())
		return;
	// The entries ahead of it are dropped unseen.
	state.queue.remove(0, std::distance(state.queue.cbegin(), match));
	const CaptionEntry entry = state.queue.takeFirst();
	// Held: the caption stays while its clip plays, until replaced or blanked.
	state.displayTimer->stop();
	state.clearTimer->stop();
	state.catchUpByMs = -1;
	show(state, entry);
}

void CaptionManager::onClipEnded(const QString &language, int /*clipId*/)
{
	auto it = states.find(language);
	if (it != states.end())
		it->clearTimer->start(kClipEndLingerMs);
}

void CaptionManager::clearAll()
{
	for (LanguageCaptionState &state : states)
		destroySourceForLanguage(state);
	states.clear();
}

void CaptionManager::abandonAll()
{
	// The user's text sources are saved with the scenes: they must not keep a caption.
	for (const QString &sourceName : std::as_const(textSources))
		writeIntoTextSource(sourceName, QString());
	for (LanguageCaptionState &state : states) {
		stopTimers(state);
		// Shutdown takes the caption sources out of every scene as well.
		if (state.source)
			obs_source_remove(state.source);
		state.source = nullptr;
	}
	states.clear();
}

// The timers may still have a tick queued: each goes when its events are done.
void CaptionManager::stopTimers(LanguageCaptionState &state)
{
	for (QTimer **timer : {&state.displayTimer, &state.clearTimer, &state.pageRun.timer}) {
		if (!*timer)
			continue;
		(*timer)->stop();
		(*timer)->deleteLater();
		*timer = nullptr;
	}
}
