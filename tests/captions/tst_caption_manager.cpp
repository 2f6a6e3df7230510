// SPDX-License-Identifier: GPL-2.0-or-later
// Caption scheduling: display times, the per-language queue driven by its real
// timers, speech clips holding their captions, and languages coming and going.
// What a language shows is read back from its caption source in real libobs.
#include <memory>

#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "caption_host.h"
#include "captions/caption_manager.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"

namespace {

const QString kSpanish = QStringLiteral("es");
// Built from a fixed prefix and the display name that init passes for "es". It has to match the
// manager's own naming exactly, or the lookups by name find no source.
const QString kSpanishSource = QStringLiteral("Parlanta Captions — Spanish");

// Qt's coarse timers may fire up to 5 % early; a loaded machine (or the
// sanitizers) makes them late.
constexpr double kEarlyFactor = 0.94;
constexpr int kLateMs = 400;

// One change of the text on screen; an empty text means the caption was blanked. The time counts
// from the start of the clock the test passes in or reads.
struct Change {
	QString text;
	qint64 atMs;
};

}

// QtTest runs init and cleanup around each test and each data row, so every one begins with a
// fresh manager that has a single blank Spanish state, while the host and the page folder are
// shared by the whole run. Times are real: the tests let the event loop run and compare what
// happened with the expected milliseconds, within a tolerance.
class TestCaptionManager : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void displayTimeFromDurationOrLength_data();
	void displayTimeFromDurationOrLength();
	void displayTimeFollowsPace_data();
	void displayTimeFollowsPace();
	void captionsWaitAndTheOldestUnseenIsDropped();
	void captionOnTimeWaitsForTheShownOnesWholeTime();
	void threeAtOnceAreEachShownForTheirReadingTime();
	void readableTimeCountsLines_data();
	void readableTimeCountsLines();
	void captionsKeepUp_data();
	void captionsKeepUp();
	void clipStartPullsItsCaptionForwardAndHoldsIt();
	void clipStartWithUnknownOrShownIdChangesNothing();
	void clipStartShowsTheOlderOfTwoEntriesOfOneClip();
	void captionArrivingWhileHeldAdvancesTheQueue();
	void clipEndBlanksEvenWithoutAClipStart();
	void captionArrivingWhileLingeringIsShownAtOnce();
	void clipEndAfterTheLastCaptionLeavesNothingRunning();
	void captionIsLoggedCutTo50Units();
	void shownAndHiddenReportWhatTheSourceShows();
	void captionLinesAreLimitedPerLanguageWithACount();
	void setLanguagesAddsKeepsAndDropsStates();
	void unknownOrCaseDifferentCodeIsDropped_data();
	void unknownOrCaseDifferentCodeIsDropped();
	void serverTextCannotForgeLogLines();

private:
	const LanguageCaptionState &stateOf(const QString &code) const;
	const LanguageCaptionState &spanish() const { return stateOf(kSpanish); }
	QString shown() const;
	QList<Change> watchUntilBlank(const QElapsedTimer &clock, int timeoutMs) const;
	static void verifyInterval(qint64 fromMs, qint64 toMs, int expectedMs);
	void showFirstAndQueue(const QStringList &texts);

	// Declared before the manager, so that it is destroyed after it: the folder is removed once no
	// manager is left to write pages into it.
	QTemporaryDir tempFolder;
	std::unique_ptr<CaptionManager> manager;
};

void TestCaptionManager::initTestCase()
{
	QVERIFY(CaptionHost::startBrowserHost(tempFolder));
}

void TestCaptionManager::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestCaptionManager::init()
{
	manager = std::make_unique<CaptionManager>();
	manager->setLanguages({kSpanish}, {{kSpanish, QStringLiteral("Spanish")}});
	QVERIFY(CaptionHost::exists(kSpanishSource));
}

void TestCaptionManager::cleanup()
{
	manager.reset();
	// The manager held the only reference: nothing is left behind in the host.
	QVERIFY(!CaptionHost::exists(kSpanishSource));
}

// The code must be one the manager has a state for; the assertion is gone in builds without debug
// checks. The reference points into the manager's own container, so fetch it anew after
// setLanguages instead of keeping it.
const LanguageCaptionState &TestCaptionManager::stateOf(const QString &code) const
{
	const auto it = manager->captionStates().constFind(code);
	Q_ASSERT(it != manager->captionStates().cend());
	return *it;
}

QString TestCaptionManager::shown() const
{
	return CaptionHost::shownOn(kSpanishSource);
}

// Every change of the shown text until the caption is blanked, with the time it happened.
QList<Change> TestCaptionManager::watchUntilBlank(const QElapsedTimer &clock, int timeoutMs) const
{
	QList<Change> changes;
	// The text already on screen is the starting point and is not recorded, so the first entry is
	// what replaces it.
	QString last = shown();
	QDeadlineTimer deadline(timeoutMs);
	while (!deadline.hasExpired()) {
		// qWait runs the event loop, without which the manager's timers could not fire. Looking
		// every 5 ms also sets how finely the changes are timed.
		QTest::qWait(5);
		const QString now = shown();
		if (now == last)
			continue;
		changes.append({now, clock.elapsed()});
		last = now;
		// The blank itself is recorded as the last entry. On a timeout the list simply ends early,
		// so callers compare its size or its texts before they index into it.
		if (now.isEmpty())
			break;
	}
	return changes;
}

// Early by a share, late by a fixed amount: 800 ms passes from 752 to 1200 ms, 3800 ms from 3572
// to 4200 ms. A failure marks the test as failed but returns from this helper alone, so the caller
// carries on.
void TestCaptionManager::verifyInterval(qint64 fromMs, qint64 toMs, int expectedMs)
{
	const qint64 interval = toMs - fromMs;
	QVERIFY2(interval >= expectedMs * kEarlyFactor && interval <= expectedMs + kLateMs,
		 qPrintable(QStringLiteral("took %1 ms, expected %2 ms").arg(interval).arg(expectedMs)));
}

// The first text is shown, the others wait behind it; clip ids count from 1.
void TestCaptionManager::showFirstAndQueue(const QStringList &texts)
{
	// A duration of 0 makes the manager go by text length, which gives all the short texts used
	// here the 1800 ms floor.
	for (int i = 0; i < texts.size(); ++i)
		manager->onCaption(kSpanish, texts[i], 0.0, i + 1);
}

// A duration gains 500 ms and is then held between 1800 and 8000 ms: 0.5 s makes 1000 and is
// raised, 10 s makes 10500 and is cut. Without a duration each unit of text counts 75 ms, so 40
// units make 3000 and 200 units make 15000, cut to 8000. 1e300 s fits no int, so the cap has to be
// applied before the value is narrowed.
void TestCaptionManager::displayTimeFromDurationOrLength_data()
{
	QTest::addColumn<double>("durationSec");
	QTest::addColumn<int>("length");
	QTest::addColumn<int>("expectedMs");

	QTest::newRow("0.5 s is raised to the floor") << 0.5 << 10 << 1800;
	QTest::newRow("2 s plus the half second") << 2.0 << 10 << 2500;
	QTest::newRow("10 s is capped") << 10.0 << 10 << 8000;
	QTest::newRow("no duration, empty text") << 0.0 << 0 << 1800;
	QTest::newRow("no duration, 40 units") << 0.0 << 40 << 3000;
	QTest::newRow("no duration, 200 units") << 0.0 << 200 << 8000;
	QTest::newRow("negative duration counts as none") << -3.0 << 40 << 3000;
	QTest::newRow("huge duration is capped") << 1e300 << 10 << 8000;
}

void TestCaptionManager::displayTimeFromDurationOrLength()
{
	QFETCH(double, durationSec);
	QFETCH(int, length);
	QFETCH(int, expectedMs);

	manager->onCaption(kSpanish, QString(length, QLatin1Char('x')), durationSec, 1);

	// Nothing was on screen, so the caption went up at once and started the timer. Reading its
	// interval gives the computed time without waiting for it.
	QVERIFY(spanish().displayTimer->isActive());
	QCOMPARE(spanish().displayTimer->interval(), expectedMs);
}

// The rows sit on both sides of each bound at 75 ms a unit: 24 units make exactly 1800, 25 make
// 1875, 106 make 7950, and 107 would make 8025 and are cut to 8000. The pace divides before the
// cap: 200 units make 15000, halved to 7500. Capping first would give 4000.
void TestCaptionManager::displayTimeFollowsPace_data()
{
	QTest::addColumn<int>("length");
	QTest::addColumn<float>("paceFactor");
	QTest::addColumn<int>("expectedMs");

	QTest::newRow("24 units still at the floor") << 24 << 1.0f << 1800;
	QTest::newRow("25 units just above it") << 25 << 1.0f << 1875;
	QTest::newRow("106 units") << 106 << 1.0f << 7950;
	QTest::newRow("107 units at the cap") << 107 << 1.0f << 8000;
	QTest::newRow("twice the pace halves the time") << 200 << 2.0f << 7500;
	QTest::newRow("no pace counts as 1") << 40 << 0.0f << 3000;
	QTest::newRow("negative pace counts as 1") << 40 << -2.0f << 3000;
}

void TestCaptionManager::displayTimeFollowsPace()
{
	QFETCH(int, length);
	QFETCH(float, paceFactor);
	QFETCH(int, expectedMs);

	QCOMPARE(CaptionManager::calcDisplayMs(QString(length, QLatin1Char('x')), paceFactor), expectedMs);
}

void TestCaptionManager::captionsWaitAndTheOldestUnseenIsDropped()
{
	showFirstAndQueue({"first", "second", "third", "fourth"});
	QElapsedTimer clock;
	clock.start();
	QCOMPARE(shown(), QStringLiteral("first"));
	QCOMPARE(spanish().queue.size(), 3);

	// Three may wait. The fifth pushes out "second", the oldest one waiting, and leaves the shown
	// caption alone.
	manager->onCaption(kSpanish, QStringLiteral("fifth"), 0.0, 5);
	QCOMPARE(spanish().queue.size(), 3);
	QCOMPARE(spanish().queue.first().text, QStringLiteral("third"));
	QCOMPARE(shown(), QStringLiteral("first"));

	// All came at once: each is cut to its reading time; the third would
	// bring the fifth up too late and goes unseen. The last one gets its own
	// time and then lingers 2 s once the queue has run dry.
	const QList<Change> changes = watchUntilBlank(clock, 12000);
	QStringList texts;
	for (const Change &change : changes)
		texts.append(change.text);
	QCOMPARE(texts, QStringList({"fourth", "fifth", ""}));
	verifyInterval(0, changes[0].atMs, 800);
	verifyInterval(changes[0].atMs, changes[1].atMs, 800);
	// Five units are far below the floor, so the last caption has 1800 ms of its own before the
	// linger begins.
	verifyInterval(changes[1].atMs, changes[2].atMs, 1800 + 2000);
	QVERIFY(!spanish().displayTimer->isActive());
	QVERIFY(!spanish().clearTimer->isActive());
}

// A caption that is on time anyway waits for the whole time of the one shown.
void TestCaptionManager::captionOnTimeWaitsForTheShownOnesWholeTime()
{
	QElapsedTimer clock;
	clock.start();
	manager->onCaption(kSpanish, QStringLiteral("first"), 0.0, 1);
	// By now the first caption has been up longer than its 800 ms reading time, yet 800 ms of its
	// full 1800 are left. The second can wait that long without being late, so the first is not
	// cut short.
	QTest::qWait(1000);
	manager->onCaption(kSpanish, QStringLiteral("second"), 0.0, 2);

	const QList<Change> changes = watchUntilBlank(clock, 8000);
	QCOMPARE(changes.size(), 2);
	QCOMPARE(changes[0].text, QStringLiteral("second"));
	verifyInterval(0, changes[0].atMs, 1800);
	verifyInterval(changes[0].atMs, changes[1].atMs, 1800 + 2000);
}

// Three captions in one breath: each is read, none is dropped, and the last
// is up about 1.5 s after they came.
void TestCaptionManager::threeAtOnceAreEachShownForTheirReadingTime()
{
	QElapsedTimer clock;
	// Started before the captions are sent, since the first goes up during the call and its 800 ms
	// begin there.
	clock.start();
	showFirstAndQueue({"Hola a todos", "Bienvenidos al directo", "Empezamos ya"});
	QCOMPARE(shown(), QStringLiteral("Hola a todos"));

	const QList<Change> changes = watchUntilBlank(clock, 8000);
	QStringList texts;
	for (const Change &change : changes)
		texts.append(change.text);
	QCOMPARE(texts, QStringList({"Bienvenidos al directo", "Empezamos ya", ""}));
	verifyInterval(0, changes[0].atMs, 800);
	verifyInterval(changes[0].atMs, changes[1].atMs, 800);
	// Twelve units would make 900 ms, raised to 1800. With nothing waiting behind it, the last
	// caption is not cut to its reading time.
	verifyInterval(changes[1].atMs, changes[2].atMs, 1800 + 2000);
}

// Each line of up to 42 units counts 800 ms, and the result never exceeds the caption's own
// display time. 43 units need two lines, so 1600; 300 units need eight (300 / 42 is a little over
// 7), so 6400. In the last row the same text has just 1800 ms of its own, and that wins.
void TestCaptionManager::readableTimeCountsLines_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("displayMs");
	QTest::addColumn<int>("expectedMs");

	QTest::newRow("one short line") << QStringLiteral("hola") << 1800 << 800;
	QTest::newRow("42 units are one line") << QString(42, QLatin1Char('x')) << 3150 << 800;
	QTest::newRow("43 units wrap to two") << QString(43, QLatin1Char('x')) << 3225 << 1600;
	QTest::newRow("two lines by a break") << QStringLiteral("hola\nadiós") << 1800 << 1600;
	QTest::newRow("300 units are eight lines") << QString(300, QLatin1Char('x')) << 8000 << 6400;
	QTest::newRow("a short own time wins") << QString(300, QLatin1Char('x')) << 1800 << 1800;
}

void TestCaptionManager::readableTimeCountsLines()
{
	QFETCH(QString, text);
	QFETCH(int, displayMs);
	QFETCH(int, expectedMs);

	QCOMPARE(CaptionManager::readableMs(text, displayMs), expectedMs);
}

// The service sends captions far faster than they can be read: each is
// either passed over by a newer one or up within the catch-up time of its
// arrival, and whatever goes on screen stays its readable time.
void TestCaptionManager::captionsKeepUp_data()
{
	QTest::addColumn<int>("count");
	QTest::addColumn<int>("intervalMs");
	QTest::addColumn<double>("durationSec");

	// All rows ask for more time than there is. Twelve captions of 3500 ms would fill 42 s but
	// arrive within about 3.3 s; six of 8000 ms would fill 48 s and arrive within about 4.5 s.
	QTest::newRow("a burst of 400 in a second") << 400 << 2 << 0.0;
	QTest::newRow("a steady stream, 3 s captions every 300 ms") << 12 << 300 << 3.0;
	QTest::newRow("a steady stream, 8 s captions every 900 ms") << 6 << 900 << 8.0;
}

void TestCaptionManager::captionsKeepUp()
{
	QFETCH(int, count);
	QFETCH(int, intervalMs);
	QFETCH(double, durationSec);

	QElapsedTimer clock;
	clock.start();
	QList<qint64> arrivals;
	QList<Change> changes;
	// Adds an entry when the text differs from the last one noted. The first call comes after the
	// first caption was sent, so the list opens with that caption and not with the blank before
	// it.
	auto watch = [&] {
		const QString now = shown();
		if (changes.isEmpty() || changes.last().text != now)
			changes.append({now, clock.elapsed()});
	};
	QElapsedTimer sinceLast;
	sinceLast.start();
	while (arrivals.size() < count) {
		// The first caption goes out at once, the others when the interval has passed. At most one
		// is sent per round, so a slow machine stretches the burst rather than bunching it.
		if (arrivals.isEmpty() || sinceLast.elapsed() >= intervalMs) {
			sinceLast.restart();
			arrivals.append(clock.elapsed());
			// The arrival was appended just before, so the text counts from 0 and the clip id from
			// 1: the first caption is "c0" with id 1.
			manager->onCaption(kSpanish, QStringLiteral("c%1").arg(arrivals.size() - 1), durationSec,
					   int(arrivals.size()));
		}
		QTest::qWait(1);
		watch();
	}
	// One kLateMs longer than the deadline the last caption is checked against below, so the
	// watching does not stop before that moment.
	const QDeadlineTimer settle(CaptionManager::kCatchUpMs + CaptionManager::kCatchUpGraceMs + 2 * kLateMs);
	while (!settle.hasExpired()) {
		QTest::qWait(5);
		watch();
	}

	// Turns "c12" into 12 and a blank into -1. A blank is thus behind every caption, and a screen
	// blanked too early fails the check.
	auto indexOf = [](const QString &text) { return text.isEmpty() ? -1 : text.mid(1).toInt(); };
	for (int i = 0; i < arrivals.size(); ++i) {
		const qint64 due = arrivals[i] + CaptionManager::kCatchUpMs + CaptionManager::kCatchUpGraceMs + kLateMs;
		// Ends up as the last change at or before the deadline, that is, what is on screen at that
		// moment. Any number from i upwards will do: "c5" showing when caption 3 is due means that
		// 3 was shown or passed over.
		int onScreen = -1;
		for (const Change &change : changes) {
			if (change.atMs <= due)
				onScreen = indexOf(change.text);
		}
		QVERIFY2(onScreen >= i,
			 qPrintable(QStringLiteral("caption %1 arrived at %2 ms, at %3 ms caption %4 shows")
					    .arg(i)
					    .arg(arrivals[i])
					    .arg(due)
					    .arg(onScreen)));
	}
	QCOMPARE(changes.last().text, QStringLiteral("c%1").arg(count - 1));
	// The last entry is left out, as nothing replaced it while the test was watching. These texts
	// are one line each, so every other one must have stayed 800 ms, or 752 with the tolerance.
	for (int i = 0; i + 1 < changes.size(); ++i) {
		const qint64 stayed = changes[i + 1].atMs - changes[i].atMs;
		QVERIFY2(stayed >= CaptionManager::readableMs(changes[i].text, 1800) * kEarlyFactor,
			 qPrintable(QStringLiteral("%1 stayed %2 ms").arg(changes[i].text).arg(stayed)));
	}
}

void TestCaptionManager::clipStartPullsItsCaptionForwardAndHoldsIt()
{
	showFirstAndQueue({"first", "second", "third", "fourth"});

	// Id 3 is "third". "second" is older than the caption being spoken and is discarded with the
	// jump, while "fourth" goes on waiting.
	manager->onClipStarted(kSpanish, 3);

	QCOMPARE(shown(), QStringLiteral("third"));
	QCOMPARE(spanish().queue.size(), 1);
	QCOMPARE(spanish().queue.first().text, QStringLiteral("fourth"));
	// With both timers stopped nothing can replace or blank the caption.
	QVERIFY(!spanish().displayTimer->isActive());
	QVERIFY(!spanish().clearTimer->isActive());

	QElapsedTimer clock;
	clock.start();
	manager->onClipEnded(kSpanish, 3);
	const QList<Change> changes = watchUntilBlank(clock, 4000);
	QCOMPARE(changes.size(), 1);
	QCOMPARE(changes[0].text, QString());
	verifyInterval(0, changes[0].atMs, 1500);
	// The end of the clip blanks the caption without advancing the queue, so "fourth" is still
	// waiting.
	QCOMPARE(spanish().queue.size(), 1);
}

void TestCaptionManager::clipStartWithUnknownOrShownIdChangesNothing()
{
	showFirstAndQueue({"first", "second", "third"});
	const int remaining = spanish().displayTimer->remainingTime();

	manager->onClipStarted(kSpanish, 99);
	manager->onClipStarted(kSpanish, 1); // already shown: never shown again

	QCOMPARE(shown(), QStringLiteral("first"));
	QCOMPARE(spanish().queue.size(), 2);
	QVERIFY(spanish().displayTimer->isActive());
	// The time left may only have shrunk. A timer started again would be back at its full 1800 ms.
	QVERIFY(spanish().displayTimer->remainingTime() <= remaining);
}

void TestCaptionManager::clipStartShowsTheOlderOfTwoEntriesOfOneClip()
{
	manager->onCaption(kSpanish, QStringLiteral("first"), 0.0, 1);
	manager->onCaption(kSpanish, QStringLiteral("older"), 0.0, 7);
	manager->onCaption(kSpanish, QStringLiteral("newer"), 0.0, 7);

	// Both waiting entries carry id 7, so the search has to begin at the oldest. Taking the newest
	// would discard "older" unseen.
	manager->onClipStarted(kSpanish, 7);

	QCOMPARE(shown(), QStringLiteral("older"));
	QCOMPARE(spanish().queue.size(), 1);
	QCOMPARE(spanish().queue.first().text, QStringLiteral("newer"));
}

void TestCaptionManager::captionArrivingWhileHeldAdvancesTheQueue()
{
	showFirstAndQueue({"first", "second", "third"});
	manager->onClipStarted(kSpanish, 2);
	QCOMPARE(shown(), QStringLiteral("second"));

	// The display timer is stopped while held, so the oldest waiting entry comes up at once.
	manager->onCaption(kSpanish, QStringLiteral("fourth"), 0.0, 4);

	QCOMPARE(shown(), QStringLiteral("third"));
	QCOMPARE(spanish().queue.size(), 1);
	QCOMPARE(spanish().queue.first().text, QStringLiteral("fourth"));
	// The hold is over: the caption now shown has its own display time again, and the queue moves
	// on by timer.
	QVERIFY(spanish().displayTimer->isActive());
}

void TestCaptionManager::clipEndBlanksEvenWithoutAClipStart()
{
	manager->onCaption(kSpanish, QStringLiteral("long"), 3.0, 1);
	QCOMPARE(spanish().displayTimer->interval(), 3500);
	QElapsedTimer clock;
	clock.start();

	// No caption has id 42. The 1500 ms linger starts all the same, so a clip whose start was not
	// reported still gets its caption blanked.
	manager->onClipEnded(kSpanish, 42);

	const QList<Change> changes = watchUntilBlank(clock, 4000);
	QCOMPARE(changes.size(), 1);
	verifyInterval(0, changes[0].atMs, 1500);
	// The caption's own time runs on and then starts the linger as usual.
	QVERIFY(spanish().displayTimer->isActive());
	// The caption was blanked after about 1500 of its 3500 ms, so some 2000 ms are left to run;
	// the limit leaves a second to spare.
	QTRY_VERIFY_WITH_TIMEOUT(!spanish().displayTimer->isActive(), 3000);
	QVERIFY(spanish().clearTimer->isActive());
	QCOMPARE(spanish().clearTimer->interval(), 2000);
}

void TestCaptionManager::captionArrivingWhileLingeringIsShownAtOnce()
{
	manager->onCaption(kSpanish, QStringLiteral("first"), 0.0, 1);
	// The display timer runs out after 1800 ms with nothing waiting, which starts the 2 s linger.
	// The text stays up meanwhile.
	QTRY_VERIFY_WITH_TIMEOUT(spanish().clearTimer->isActive(), 3000);
	QCOMPARE(shown(), QStringLiteral("first"));

	manager->onCaption(kSpanish, QStringLiteral("second"), 0.0, 2);

	QCOMPARE(shown(), QStringLiteral("second"));
	// A clear timer left running would blank the new caption 2 s after the first one's time ended,
	// whatever time the new one is due.
	QVERIFY(!spanish().clearTimer->isActive());
	QVERIFY(spanish().displayTimer->isActive());
}

// The last waiting caption held by its clip: once the clip has ended and the
// caption lingered, the language is blank and idle.
void TestCaptionManager::clipEndAfterTheLastCaptionLeavesNothingRunning()
{
	showFirstAndQueue({"first", "second", "third", "fourth"});
	manager->onClipStarted(kSpanish, 4);
	QCOMPARE(shown(), QStringLiteral("fourth"));
	QElapsedTimer clock;
	clock.start();

	manager->onClipEnded(kSpanish, 4);

	const QList<Change> changes = watchUntilBlank(clock, 4000);
	QCOMPARE(changes.size(), 1);
	verifyInterval(0, changes[0].atMs, 1500);
	QCOMPARE(shown(), QString());
	// An empty shown() can also mean a sheet that the pattern does not match, so the hiding rule
	// itself is looked for.
	QVERIFY(CaptionHost::cssOf(kSpanishSource).endsWith(QStringLiteral(" #caption-text { display: none; }")));
	QVERIFY(spanish().queue.isEmpty());
	QVERIFY(!spanish().displayTimer->isActive());
	QVERIFY(!spanish().clearTimer->isActive());
	QCOMPARE(spanish().currentText, QString());
}

void TestCaptionManager::captionIsLoggedCutTo50Units()
{
	LogCapture log;
	// 54 units, so the cut falls exactly before the tail.
	const QString text = QString(50, QLatin1Char('a')) + QStringLiteral("TAIL");

	manager->onCaption(kSpanish, text, 0.0, 1);

	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: caption for 'es': \"%1\"")
				     .arg(QString(50, QLatin1Char('a')))));
	QVERIFY(!log.contains(QStringLiteral("TAIL")));
	// The count includes the caption about to be shown: it joins the queue first and is then taken
	// from it, even with nothing on screen.
	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] CaptionManager: advancing queue for 'es' (queue=1) [timer fallback]")));
	// Waiting behind a shown caption is not an advance.
	manager->onCaption(kSpanish, QStringLiteral("next"), 0.0, 2);
	QCOMPARE(log.count(QStringLiteral("advancing queue")), 1);
}

void TestCaptionManager::captionLinesAreLimitedPerLanguageWithACount()
{
	const QString french = QStringLiteral("fr");
	manager->setLanguages({kSpanish, french},
			      {{kSpanish, QStringLiteral("Spanish")}, {french, QStringLiteral("French")}});
	LogCapture log;
	QElapsedTimer clock;
	clock.start();

	// Three lines fit into a window, "hola 0" to "hola 2", and the other 997 captions are counted
	// for later. The French caption comes after the budget for "es" is used up and is logged
	// nonetheless, as each known language has its own.
	for (int i = 0; i < 1000; ++i)
		manager->onCaption(kSpanish, QStringLiteral("hola %1").arg(i), 0.0, i);
	manager->onCaption(french, QStringLiteral("salut"), 0.0, 1);
	// A burst far shorter than the one-second window.
	QVERIFY(clock.elapsed() < 1000);
	QCOMPARE(log.count(QStringLiteral("CaptionManager: caption for 'es': ")), 3);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: caption for 'es': \"hola 2\"")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: caption for 'fr': \"salut\"")));

	// The next window's first line counts the captions left out.
	QVERIFY(QTest::qWaitFor([&] { return clock.elapsed() > 1100; }, 2000));
	manager->onCaption(kSpanish, QStringLiteral("otra"), 0.0, 1001);
	QVERIFY(log.contains(QStringLiteral(
		"[parlanta-obs] CaptionManager: caption for 'es': \"otra\" (997 earlier captions not logged)")));
	// The count was reset when it was reported, so the second line of the new window carries none.
	manager->onCaption(kSpanish, QStringLiteral("y otra"), 0.0, 1002);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: caption for 'es': \"y otra\"")));
	QCOMPARE(log.count(QStringLiteral("not logged")), 1);

	// Languages without a state share one budget, whatever their names.
	log.clear();
	for (int i = 0; i < 100; ++i)
		manager->onCaption(QStringLiteral("x%1").arg(i), QStringLiteral("?"), 0.0, i);
	QCOMPARE(log.count(QStringLiteral("CaptionManager: no state for language ")), 3);
}

void TestCaptionManager::setLanguagesAddsKeepsAndDropsStates()
{
	LogCapture log;
	showFirstAndQueue({"first", "second"});
	// A QPointer turns null when its object is deleted, which is how the end of the test sees the
	// timer go. The clear timer's plain pointer is compared while the state still exists and not
	// used after that.
	const QPointer<QTimer> displayTimer = spanish().displayTimer;
	const QTimer *clearTimer = spanish().clearTimer;

	// "fr" is listed twice and must get one state and one log line. "es" comes with another name,
	// which a kept state must not take on.
	manager->setLanguages({"fr", "es", "fr"}, {{"es", "Ignored"}});

	QCOMPARE(manager->captionStates().keys(), QStringList({"es", "fr"}));
	QCOMPARE(log.count(QStringLiteral("[parlanta-obs] CaptionManager: added state for 'fr'")), 1);
	QVERIFY(!log.contains(QStringLiteral("added state for 'es'")));
	// The kept state is untouched, its name included.
	QCOMPARE(spanish().displayName, QStringLiteral("Spanish"));
	QCOMPARE(spanish().displayTimer, displayTimer.data());
	QCOMPARE(spanish().clearTimer, clearTimer);
	QVERIFY(displayTimer->isActive());
	QCOMPARE(spanish().queue.size(), 1);
	// Without a display name the code stands in.
	const LanguageCaptionState &french = stateOf(QStringLiteral("fr"));
	QCOMPARE(french.displayName, QStringLiteral("fr"));
	QCOMPARE(french.sourceName, QStringLiteral("Parlanta Captions — fr"));
	QCOMPARE(french.maxQueueSize, 3);
	QVERIFY(CaptionHost::exists(french.sourceName));

	manager->setLanguages({"fr"}, {});

	QCOMPARE(manager->captionStates().keys(), QStringList({"fr"}));
	manager->onCaption(kSpanish, QStringLiteral("late"), 0.0, 9);
	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] CaptionManager: no state for language 'es' (have: 1 states)")));
	// The dropped language's timers go with it.
	QTRY_VERIFY(displayTimer.isNull());
	// Spanish comes back after being dropped, so the check in cleanup covers a state that was
	// added a second time.
	manager->setLanguages({kSpanish}, {{kSpanish, QStringLiteral("Spanish")}});
}

void TestCaptionManager::unknownOrCaseDifferentCodeIsDropped_data()
{
	QTest::addColumn<QString>("code");
	QTest::newRow("upper case") << QStringLiteral("ES");
	QTest::newRow("mixed case") << QStringLiteral("Es");
	QTest::newRow("unknown") << QStringLiteral("xx");
	QTest::newRow("trailing space") << QStringLiteral("es ");
}

void TestCaptionManager::unknownOrCaseDifferentCodeIsDropped()
{
	QFETCH(QString, code);
	LogCapture log;
	manager->onCaption(kSpanish, QStringLiteral("first"), 0.0, 1);

	// The codes are compared exactly, with no folding of case or trimming. Of these four calls
	// just the caption leaves a log line; the count of three below would show any other.
	manager->onCaption(code, QStringLiteral("other"), 0.0, 2);
	manager->onClipStarted(code, 2);
	manager->onClipEnded(code, 2);
	manager->onWordsWhileSpeaking(code, QStringLiteral("other words"));

	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] CaptionManager: no state for language '%1' (have: 1 states)").arg(code)));
	QCOMPARE(log.count(QStringLiteral("CaptionManager: ")), 3); // caption, advance, and the warning
	QCOMPARE(shown(), QStringLiteral("first"));
	QVERIFY(spanish().queue.isEmpty());
	// A clip end that was wrongly matched to Spanish would have started its linger.
	QVERIFY(!spanish().clearTimer->isActive());
}

// A language or a caption from the service with a line break in it stays on
// its own line in the log, its breaks written as escapes.
void TestCaptionManager::serverTextCannotForgeLogLines()
{
	LogCapture log;
	manager->onCaption(QStringLiteral("xx\r\n[parlanta-obs] forged"), QStringLiteral("?"), 0.0, 1);
	manager->onCaption(kSpanish, QStringLiteral("hola\r\n[parlanta-obs] forged"), 0.0, 2);

	// Checks every captured line, since a raw break in any of them would let the text after it
	// pass for a log line of its own.
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), qPrintable(line));
	QVERIFY(log.contains(QStringLiteral(
		"[parlanta-obs] CaptionManager: no state for language 'xx\\r\\n[parlanta-obs] forged' (have: 1 states)")));
	QVERIFY(log.contains(QStringLiteral(
		"[parlanta-obs] CaptionManager: caption for 'es': \"hola\\r\\n[parlanta-obs] forged\"")));
}

void TestCaptionManager::shownAndHiddenReportWhatTheSourceShows()
{
	// Each report names the text the source shows at the moment it is made.
	QStringList reports;
	// A failed comparison in here returns from the lambda before the report is added, so the list
	// also comes out too short.
	connect(manager.get(), &CaptionManager::captionShown, this,
		[this, &reports](const QString &language, const QString &text, int displayMs) {
			QCOMPARE(language, kSpanish);
			QCOMPARE(shown(), text);
			reports << QStringLiteral("shown %1 %2").arg(text).arg(displayMs);
		});
	connect(manager.get(), &CaptionManager::captionHidden, this, [this, &reports](const QString &language) {
		QCOMPARE(language, kSpanish);
		QCOMPARE(shown(), QString());
		reports << QStringLiteral("hidden");
	});

	// Shown by the queue, then blanked once the queue has run dry.
	manager->onCaption(kSpanish, QStringLiteral("uno"), 0.5, 1);
	// The blank is due about 3800 ms after the caption: 0.5 s raised to 1800, then the 2000 ms
	// linger.
	QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 2, 8000);
	QCOMPARE(reports, (QStringList{"shown uno 1800", "hidden"}));

	// Pulled forward by its clip, then blanked once the clip has ended.
	manager->onCaption(kSpanish, QStringLiteral("dos"), 2.0, 2);
	// "dos" went up at once on the blank screen, so "tres" waits until its clip starts. Being
	// replaced is not reported as hidden, which makes three new reports and not four.
	manager->onCaption(kSpanish, QStringLiteral("tres"), 3.0, 3);
	manager->onClipStarted(kSpanish, 3);
	manager->onClipEnded(kSpanish, 3);
	QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 5, 4000);
	// The time reported for "tres" is the 3500 ms from its duration, although the clip holds it
	// and the display timer is stopped.
	QCOMPARE(reports.mid(2), (QStringList{"shown dos 2500", "shown tres 3500", "hidden"}));
}

// Supplies main() with an application object, which the timers need for their event loop. The moc
// file is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestCaptionManager)
#include "tst_caption_manager.moc"
