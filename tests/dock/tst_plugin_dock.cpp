// SPDX-License-Identifier: GPL-2.0-or-later
// The dock on a real controller in a headless host: its place in the
// controller's start and shutdown, the status row for every state, the session
// clock, the transcript, the minute labels and the error line, and pictures of
// the dock signed out and with a session running.
#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <obs-module.h>

#include "captions/caption_manager.h"
#include "captions/transcript_writer.h"
#include "dock/dock_fixture.h"
#include "dock/dock_section.h"
#include "session/ws_client.h"
#include "support/store_entry.h"
#include "support/log_capture.h"

namespace {

// Upper limit in milliseconds for waits on the event loop. The QTRY macros return as soon as their
// condition holds, so a larger value slows only a failing test.
constexpr int kWaitMs = 5000;
// The style sheets are compared as whole strings, so a change of colour, padding or even spacing
// in the dock has to be repeated here. Green is Start when enabled, red is Stop when enabled, and
// grey is either button when disabled.
const QString kGreen = QStringLiteral("QPushButton { background-color: #4CAF50; color: white; border-radius: 4px; "
				      "padding: 6px 14px; font-weight: bold; }");
const QString kGrey =
	QStringLiteral("QPushButton { background-color: #555; color: #888; border-radius: 4px; padding: 6px 14px; }");
const QString kRed = QStringLiteral("QPushButton { background-color: #f44336; color: white; border-radius: 4px; "
				    "padding: 6px 14px; font-weight: bold; }");

// Reads the expectation from the module's locale table, so rewording a text there does not break a
// test. A %1 in the text is returned as it stands, for the caller to fill with arg().
QString text(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

// One final transcript message as the harness's server sends it to the client. The translations
// object is empty, so the message carries the spoken text and nothing else.
QByteArray transcriptFinal(const QString &text)
{
	return QJsonDocument(QJsonObject{{"type", "transcript_final"}, {"text", text}, {"translations", QJsonObject()}})
		.toJson(QJsonDocument::Compact);
}

// The clock's timer ticks as often as the test needs, without waiting a second per tick.
void tick(QTimer *timer, int times)
{
	// QTimer::timeout is a private signal that cannot be emitted from here, so it is invoked by
	// name. The direct connection runs the connected slots before the call returns, so a label can
	// be read right after tick() without running the event loop.
	for (int i = 0; i < times; ++i)
		QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

}

// The host is started once for the whole class, while the tests build DockFixtures of their own,
// so no dock is shared between them. A test drives its dock in one of two ways: through real
// clicks and the harness's server, or by emitting the controller's signals directly when just the
// dock's reaction matters. Settings that must be there at start are written before the fixture is
// built.
class TestPluginDock : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	// QTest finds the rows of a test through the slot of the same name with _data at its end, and
	// runs the test once per row. Renaming one of the pair without the other leaves the test
	// without its rows.
	void startMakesTheDockAndShowsItAsTheFileSays_data();
	void startMakesTheDockAndShowsItAsTheFileSays();
	void shutdownRemembersVisibilityAndHandsTheDockBack();
	void frameAndSectionsAreBuilt();
	void sessionAndTranscriptComeFirstAndGroupsFold();
	void sessionLineStaysInViewWhileTheGroupsScroll();
	void dubOnNoTrackIsToldWithItsFix();
	void previewIsOffWhileASessionRuns();
	void statusRowFollowsEveryState_data();
	void statusRowFollowsEveryState();
	void clockCountsThroughReconnectsFreezesAndResets();
	void clockRunsInRealTimeAndKeepsAllHourDigits();
	void startAndStopRunARealSession();
	void dropShowsTheReconnectionAttemptAndLogsTheReasonOnce();
	void transcriptAndMinuteLabels();
	void errorLineIsCutAndEscapedAndNotLoggedAgain();
	void unusableSettingsFileIsToldInTheStatusLine();
	void failedSaveIsToldInTheStatusLine();
	void transcriptFileFailureAndRecoveryAreToldInTheStatusLine();
	void missingTranscriptFolderIsToldInTheStatusLine();
	void serviceThatStoppedReadingIsToldInTheStatusLine();
	void closingHidesAndKeepsTheState();
	void storedKeyStartsSignedIn();
	void hostWithoutBrowserSourceIsNamedInTheCaptionSection();
	void screenshots();
};

void TestPluginDock::initTestCase()
{
	// When this check fails QTest runs none of the test functions, so they need not ask again
	// whether the host and the locale table are there.
	QVERIFY(DockFixture::startHost());
}

void TestPluginDock::cleanupTestCase()
{
	DockFixture::stopHost();
}

void TestPluginDock::init()
{
	// QTest calls this before each test function and each data row, so a file or key left by one
	// case cannot decide how the next one starts. A test that needs a settings file writes it
	// after this point, before it builds its DockFixture.
	DockFixture::resetSettings();
}

void TestPluginDock::startMakesTheDockAndShowsItAsTheFileSays_data()
{
	QTest::addColumn<bool>("haveFile");
	QTest::addColumn<bool>("dockVisible");
	QTest::addColumn<bool>("expectVisible");
	// In the last row no file is written, so its dockVisible value goes unused; the dock is
	// expected to show because there is no file at all.
	QTest::newRow("hidden at last exit") << true << false << false;
	QTest::newRow("visible at last exit") << true << true << true;
	QTest::newRow("first start") << false << false << true;
}

void TestPluginDock::startMakesTheDockAndShowsItAsTheFileSays()
{
	QFETCH(bool, haveFile);
	QFETCH(bool, dockVisible);
	QFETCH(bool, expectVisible);
	// Has to come before the fixture: its constructor looks for the file to tell a first start,
	// and the controller loads the settings as it starts.
	if (haveFile)
		DockFixture::writeSettings({{QStringLiteral("dockVisible"), dockVisible}});

	DockFixture f;
	QCOMPARE(f.dock()->objectName(), QStringLiteral("ParlantaDock"));
	QCOMPARE(f.dock()->windowTitle(), text("Dock.Title"));
	// Posted: the dock is shown once the event loop has run, never inside initialize().
	QVERIFY(!f.dock()->isVisible());
	// A dock that is to stay hidden gives no event to wait for, since the condition holds from the
	// beginning. The fixed 200 ms let a wrongly posted show arrive, and the comparison below then
	// catches it.
	if (expectVisible)
		QTRY_VERIFY_WITH_TIMEOUT(f.dock()->isVisible(), kWaitMs);
	else
		QTest::qWait(200);
	QCOMPARE(f.dock()->isVisible(), expectVisible);
}

void TestPluginDock::shutdownRemembersVisibilityAndHandsTheDockBack()
{
	// The file begins with false, so the true read back at the end can only have been saved by
	// this run.
	DockFixture::writeSettings({{QStringLiteral("dockVisible"), false}});
	{
		DockFixture f;
		QVERIFY(f.show());
		QPointer<PluginDock> dock = f.dock();
		// The dock is taken out while the controller is still running, in the order the module
		// uses. The local QPointer is kept because closeDock() clears the fixture's own pointer,
		// and it tells whether the dock object itself is gone.
		f.closeDock();
		f.parts().shutdown();
		// Without a host front end the dock was never taken, so it disposed of itself.
		QVERIFY(dock.isNull());
	}
	// Read after the block has ended, when the fixture and its controller are destroyed and
	// nothing more can be written by them.
	QFile file(Settings::filePath());
	QVERIFY(file.open(QIODevice::ReadOnly));
	QCOMPARE(QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("dockVisible")).toBool(), true);

	// show() is not called on this second dock, so it can become visible only through the value
	// the first one left in the file.
	DockFixture again;
	QTRY_VERIFY_WITH_TIMEOUT(again.dock()->isVisible(), kWaitMs);
}

void TestPluginDock::frameAndSectionsAreBuilt()
{
	DockFixture f;
	PluginDock *dock = f.dock();
	// Its content scrolls: a short screen holds it beside OBS's own docks.
	QCOMPARE(dock->minimumSize(), QSize(320, 160));
	QVERIFY(dock->sizeHint().height() <= 600);
	QCOMPARE(dock->allowedAreas(), Qt::AllDockWidgetAreas);
	QVERIFY(dock->findChild<QScrollArea *>());

	// These texts are read before the dock is shown and before a session has run, so they are the
	// values the dock is built with: a zero clock, and a dash for minutes not yet known.
	QCOMPARE(f.find<QLabel>("statusDot")->text(), QStringLiteral("\u25CF"));
	QCOMPARE(f.find<QLabel>("sessionClockLabel")->text(), QStringLiteral("00:00:00"));
	QCOMPARE(f.find<QLabel>("captionMinutesLabel")->text(), QStringLiteral("\u2014"));
	QCOMPARE(f.find<QLabel>("dubbedMinutesLabel")->text(), QStringLiteral("\u2014"));
	auto *transcript = f.find<QPlainTextEdit>("transcriptView");
	QVERIFY(transcript->isReadOnly());
	QCOMPARE(transcript->placeholderText(), text("Dock.Status.TranscriptPlaceholder"));
	QCOMPARE(f.find<QPushButton>("startButton")->text(), text("Dock.Auth.StartTranslating"));
	QCOMPARE(f.find<QPushButton>("stopButton")->text(), text("Dock.Auth.StopTranslating"));

	// Signed out: the sign-in panel is shown, the session panel and the sign-out link are not.
	QVERIFY(f.show());
	// isVisible() is false for every child of a hidden window, so the two negative checks below
	// mean something only after show() has succeeded.
	QVERIFY(f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(!f.find<QWidget>("sessionPanel")->isVisible());
	QVERIFY(!f.find<QPushButton>("logoutButton")->isVisible());
}

void TestPluginDock::sessionAndTranscriptComeFirstAndGroupsFold()
{
	DockFixture f;
	auto *scroll = f.dock()->findChild<QScrollArea *>();
	QVERIFY(scroll && scroll->widgetResizable());
	const QStringList order = {"sessionSection", "languagesSection", "localSection", "captionLookSection",
				   "levelsSection",  "outputsSection",   "usageSection"};
	QStringList built;
	QLayout *layout = scroll->widget()->layout();
	// Walks the layout from top to bottom and keeps just the DockSections; a spacer has no widget
	// and fails the cast. Comparing the whole list catches a section that was added, dropped or
	// moved.
	for (int i = 0; i < layout->count(); ++i) {
		if (QWidget *widget = layout->itemAt(i)->widget(); qobject_cast<DockSection *>(widget))
			built.append(widget->objectName());
	}
	QCOMPARE(built, order);

	auto *session = f.find<DockSection>("sessionSection");
	auto *transcript = f.find<QPlainTextEdit>("transcriptView");
	QVERIFY(session->isAncestorOf(transcript));
	// The session line is above the groups, not in them.
	QVERIFY(!scroll->isAncestorOf(f.find<QWidget>("sessionPanel")));
	// The groups are found by object name, so moving a control to another group shows up here even
	// when it looks the same on screen.
	QVERIFY(f.find<DockSection>("outputsSection")->isAncestorOf(f.find<QWidget>("closedCaptionCombo")));
	// Several lines of the transcript are in view.
	QVERIFY(transcript->height() >= 3 * transcript->fontMetrics().lineSpacing());

	QVERIFY(f.show());
	f.dock()->resize(f.dock()->minimumSize());
	// At its smallest the dock scrolls rather than cutting its controls off.
	QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
	auto *look = f.find<DockSection>("captionLookSection");
	auto *font = f.find<QPushButton>("captionFontButton");
	QVERIFY(look->isExpanded());
	// The header button carries the section's object name with "Header" added. Clicking it takes
	// the user's way of folding rather than calling setExpanded().
	QTest::mouseClick(f.find<QToolButton>("captionLookSectionHeader"), Qt::LeftButton);
	QVERIFY(!look->isExpanded());
	// isVisibleTo() asks whether something between the button and the dock hides it, so the answer
	// depends on the folded group and not on the state of the dock's window.
	QVERIFY(!font->isVisibleTo(f.dock()));
	QTest::mouseClick(f.find<QToolButton>("captionLookSectionHeader"), Qt::LeftButton);
	QVERIFY(font->isVisibleTo(f.dock()));
}

// Signed in with a pasted key, as a streamer does once.
static void signInWithKey(DockFixture &f)
{
	// The dock has to be shown before this is called, because the wait at the end uses
	// isVisible(), which stays false for a panel in a hidden window.
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QTest::keyClicks(f.find<QLineEdit>("apiKeyEdit"), ControllerHarness::kApiKey);
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);
	QTRY_VERIFY(f.find<QWidget>("sessionPanel")->isVisible());
}

// On a laptop's short screen the groups scroll; the session line (state,
// clock, Start and Stop) stays in view while the streamer works further down.
void TestPluginDock::sessionLineStaysInViewWhileTheGroupsScroll()
{
	DockFixture f;
	// The height is kept well below what the groups need, so that the scroll bar has a range; the
	// wait for a maximum above zero confirms it.
	f.dock()->resize(340, 420);
	QVERIFY(f.show());
	signInWithKey(f);
	auto *scroll = f.dock()->findChild<QScrollArea *>();
	QTRY_VERIFY(scroll->verticalScrollBar()->maximum() > 0);
	// Both ends of the range are tried, since a session line placed inside the scrolling area
	// would be in view at the top and gone at the bottom.
	for (int value : {0, scroll->verticalScrollBar()->maximum()}) {
		scroll->verticalScrollBar()->setValue(value);
		QCoreApplication::processEvents();
		for (const char *name : {"startButton", "stopButton", "statusLabel", "sessionClockLabel"}) {
			auto *widget = f.find<QWidget>(name);
			// The widget's rectangle is moved into the dock's coordinates, and contains() asks for
			// all of it, so a control cut off at an edge fails as well as one out of view.
			const QRect inDock(widget->mapTo(f.dock(), QPoint(0, 0)), widget->size());
			QVERIFY2(widget->isVisible() && f.dock()->rect().contains(inDock), name);
		}
	}
}

// Dubbing on, the stream on the original and no dub on a recording track of
// its own: no track carries the dubbed speech, and the viewers hear none. The
// session line says so, and one click puts the dub on the stream.
void TestPluginDock::dubOnNoTrackIsToldWithItsFix()
{
	DockFixture f;
	QVERIFY(f.show());
	signInWithKey(f);
	Settings &settings = f.plugin().settings();
	auto *notice = f.find<QLabel>("dubNoticeLabel");
	auto *fix = f.find<QPushButton>("dubToStreamButton");
	// The first flag of LanguageTarget asks for the dub and the second for captions. German has
	// captions alone here, so there is no dub to carry and no notice.
	settings.setLanguageTargets({{QStringLiteral("de"), LanguageTarget{false, true}}});
	QVERIFY(!notice->isVisible());

	settings.setLanguageTargets({{QStringLiteral("de"), LanguageTarget{false, true}},
				     {QStringLiteral("es"), LanguageTarget{true, true}}});
	QVERIFY(notice->isVisible());
	QCOMPARE(notice->text(), text("Dock.Settings.StreamAudio.NoTrack"));
	// The language as the sentence's own language names it, not by its own name ("Español").
	QCOMPARE(fix->text(), QStringLiteral("Put the Spanish dub on the stream"));
	// Spanish is the one language with a dub, so the click makes it the stream's audio. The dub is
	// then carried by the stream, and the notice and its button go together.
	QTest::mouseClick(fix, Qt::LeftButton);
	QCOMPARE(settings.streamAudioLanguage(), QStringLiteral("es"));
	QVERIFY(!notice->isVisible() && !fix->isVisible());

	// Each dub on a recording track of its own carries it as well.
	settings.setStreamAudioLanguage(QString());
	// An empty language puts the stream back on the original sound, so the Spanish dub is again on
	// no track and the notice returns.
	QVERIFY(notice->isVisible());
	settings.setDubRecordingTracks(true);
	QVERIFY(!notice->isVisible());
	// The spoken language is never dubbed.
	settings.setDubRecordingTracks(false);
	// With the recording tracks off and the stream on the original, the notice would be due. It
	// stays hidden only because Spanish, the one dubbed target, is now the spoken language.
	settings.setSourceLanguage(QStringLiteral("es"));
	QVERIFY(!notice->isVisible());
}

// During a session the caption sources are on air: the preview would put its
// text before the viewers in every language and hold up the real captions.
void TestPluginDock::previewIsOffWhileASessionRuns()
{
	DockFixture f;
	QVERIFY(f.show());
	signInWithKey(f);
	f.plugin().settings().setLanguageTargets({{QStringLiteral("es"), LanguageTarget{false, true}}});
	auto *preview = f.find<QPushButton>("previewButton");
	QVERIFY(preview->isEnabled());
	// Attached before the session starts, so it counts every caption shown from here on, and a
	// preview that got through would be counted among them.
	QSignalSpy shown(f.parts().captions(), &CaptionManager::captionShown);

	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QVERIFY(f.h.waitForAuth());
	QVERIFY(f.h.acceptAuth());
	QTRY_VERIFY(!preview->isEnabled());
	QCOMPARE(preview->toolTip(), text("Dock.Settings.CaptionPreviewOnAir"));
	f.h.server.sendJson(R"({"type":"caption","language":"es","text":"Hola","durationSec":2,"clipId":1})");
	QTRY_COMPARE(shown.count(), 1);
	// The preview is asked for in two ways, by the Return key in its edit and by a direct call
	// that passes the dock by. Both have to be refused while the session runs, so disabling the
	// button is not enough.
	QTest::keyClick(f.find<QLineEdit>("previewEdit"), Qt::Key_Return);
	f.parts().sources()->previewCaptionText(QStringLiteral("Sample"));
	f.h.server.sendJson(R"({"type":"caption","language":"es","text":"Adiós","durationSec":2,"clipId":2})");
	QTRY_COMPARE(shown.count(), 2);
	// The outer index picks the second emission and the inner one its text. With "Hola" first and
	// "Adiós" second, no sample text was shown between them.
	QCOMPARE(shown.at(1).at(1).toString(), QStringLiteral("Adiós"));

	QTest::mouseClick(f.find<QPushButton>("stopButton"), Qt::LeftButton);
	// Stopping ends in the event loop and not within the click, so the button is waited for. The
	// tooltip that explained the block has to go with it.
	QTRY_VERIFY_WITH_TIMEOUT(preview->isEnabled(), kWaitMs);
	QVERIFY(preview->toolTip().isEmpty());
}

void TestPluginDock::statusRowFollowsEveryState_data()
{
	// Authenticating shares its text and colour with Connecting, so the user sees one step.
	// Reconnecting is the one state with both buttons enabled, and Disconnecting the one with
	// neither.
	QTest::addColumn<WsState>("state");
	QTest::addColumn<QString>("dot");
	QTest::addColumn<QByteArray>("textKey");
	QTest::addColumn<bool>("startEnabled");
	QTest::addColumn<bool>("stopEnabled");

	const QString gray = QStringLiteral("color: gray; font-size: 16px;");
	const QString orange = QStringLiteral("color: orange; font-size: 16px;");
	const QString green = QStringLiteral("color: #4CAF50; font-size: 16px;");
	QTest::newRow("Disconnected")
		<< WsState::Disconnected << gray << QByteArray("Status.Disconnected") << true << false;
	QTest::newRow("Connecting")
		<< WsState::Connecting << orange << QByteArray("Status.Connecting") << false << true;
	QTest::newRow("Authenticating")
		<< WsState::Authenticating << orange << QByteArray("Status.Connecting") << false << true;
	QTest::newRow("Connected") << WsState::Connected << green << QByteArray("Status.Connected") << false << true;
	QTest::newRow("Reconnecting")
		<< WsState::Reconnecting << orange << QByteArray("Status.Reconnecting") << true << true;
	QTest::newRow("Disconnecting")
		<< WsState::Disconnecting << gray << QByteArray("Status.Disconnecting") << false << false;
}

void TestPluginDock::statusRowFollowsEveryState()
{
	QFETCH(WsState, state);
	QFETCH(QString, dot);
	QFETCH(QByteArray, textKey);
	QFETCH(bool, startEnabled);
	QFETCH(bool, stopEnabled);

	DockFixture f;
	auto *start = f.find<QPushButton>("startButton");
	auto *stop = f.find<QPushButton>("stopButton");
	// From the opposite of every expected value, so that each one has to change.
	emit f.plugin().wsStateChanged(state == WsState::Connected ? WsState::Disconnected : WsState::Connected);
	// Emitting the controller's signal reaches the dock without opening a connection, so states
	// that last only a moment in a real session can be checked at rest.
	emit f.plugin().wsStateChanged(state);

	QCOMPARE(f.find<QLabel>("statusDot")->styleSheet(), dot);
	QCOMPARE(f.find<QLabel>("statusLabel")->text(), text(textKey.constData()));
	QCOMPARE(start->isEnabled(), startEnabled);
	// The colour has to change with the enabled flag, as the style sheet sets fixed colours that
	// would otherwise make a disabled button look ready.
	QCOMPARE(start->styleSheet(), startEnabled ? kGreen : kGrey);
	QCOMPARE(stop->isEnabled(), stopEnabled);
	QCOMPARE(stop->styleSheet(), stopEnabled ? kRed : kGrey);

	// A value outside the six changes nothing.
	emit f.plugin().wsStateChanged(static_cast<WsState>(9));
	QCOMPARE(f.find<QLabel>("statusDot")->styleSheet(), dot);
	QCOMPARE(start->isEnabled(), startEnabled);
}

void TestPluginDock::clockCountsThroughReconnectsFreezesAndResets()
{
	DockFixture f;
	auto *clock = f.find<QLabel>("sessionClockLabel");
	auto *timer = f.dock()->findChild<QTimer *>();
	QVERIFY(timer);
	// The test counts one tick as one second, which holds only while the interval is 1000 ms.
	QCOMPARE(timer->interval(), 1000);
	QVERIFY(!timer->isActive());

	emit f.plugin().wsStateChanged(WsState::Connecting);
	QVERIFY(!timer->isActive());
	emit f.plugin().wsStateChanged(WsState::Connected);
	QVERIFY(timer->isActive());
	// 65 ticks are 1 minute and 5 seconds. The two ticks sent while reconnecting bring the count
	// to 67, or 00:01:07, and 3600 more make 3667, or 01:01:07.
	tick(timer, 65);
	QCOMPARE(clock->text(), QStringLiteral("00:01:05"));

	emit f.plugin().wsStateChanged(WsState::Reconnecting);
	QVERIFY(timer->isActive());
	tick(timer, 2);
	// Coming back to Connected after a reconnection must not reset the clock, unlike the Connected
	// that follows Disconnected further down.
	emit f.plugin().wsStateChanged(WsState::Connected);
	QCOMPARE(clock->text(), QStringLiteral("00:01:07"));
	tick(timer, 3600);
	QCOMPARE(clock->text(), QStringLiteral("01:01:07"));

	// Disconnecting stops the timer but leaves the last reading on show; the reset to zero comes
	// with Disconnected.
	emit f.plugin().wsStateChanged(WsState::Disconnecting);
	QVERIFY(!timer->isActive());
	QCOMPARE(clock->text(), QStringLiteral("01:01:07"));
	emit f.plugin().wsStateChanged(WsState::Disconnected);
	QCOMPARE(clock->text(), QStringLiteral("00:00:00"));

	// A new session counts from zero.
	emit f.plugin().wsStateChanged(WsState::Connected);
	tick(timer, 1);
	QCOMPARE(clock->text(), QStringLiteral("00:00:01"));
}

void TestPluginDock::clockRunsInRealTimeAndKeepsAllHourDigits()
{
	DockFixture f;
	auto *clock = f.find<QLabel>("sessionClockLabel");
	emit f.plugin().wsStateChanged(WsState::Connected);
	QElapsedTimer elapsed;
	elapsed.start();
	// Here the real timer does the counting. The bounds on the elapsed time leave room for a
	// coarse timer, which may fire up to 5 percent early or late, and for a busy machine.
	QTRY_COMPARE_WITH_TIMEOUT(clock->text(), QStringLiteral("00:00:02"), kWaitMs);
	// Two ticks of a coarse one-second timer.
	QVERIFY2(elapsed.elapsed() >= 1800 && elapsed.elapsed() < 3500, qPrintable(QString::number(elapsed.elapsed())));

	// Two seconds are already counted, so 360059 more ticks make 360061: 100 hours, 1 minute and 1
	// second. The hours must neither wrap nor be cut to two digits. No events are processed
	// between the ticks and the comparison, so the running timer cannot add one.
	tick(f.dock()->findChild<QTimer *>(), 100 * 3600 - 2 + 61);
	QCOMPARE(clock->text(), QStringLiteral("100:01:01"));
}

void TestPluginDock::startAndStopRunARealSession()
{
	DockFixture f;
	QVERIFY(f.show());
	// Created before the click, because the line it looks for is checked right after the click
	// with no wait between.
	LogCapture log;
	f.plugin().account().setApiKey(ControllerHarness::kApiKey);
	f.plugin().settings().setLanguageTargets({{QStringLiteral("de"), LanguageTarget{false, true}}});

	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: Start Translating clicked")));
	// The harness's server plays the service: the test waits until the client has asked to be let
	// in, then accepts it. Connected can only follow after that.
	QVERIFY(f.h.waitForAuth());
	QVERIFY(f.h.acceptAuth());
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text(), text("Status.Connected"), kWaitMs);
	QVERIFY(!f.find<QPushButton>("startButton")->isEnabled());

	QTest::mouseClick(f.find<QPushButton>("stopButton"), Qt::LeftButton);
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text(), text("Status.Disconnected"), kWaitMs);
	QCOMPARE(f.find<QLabel>("sessionClockLabel")->text(), QStringLiteral("00:00:00"));
	QVERIFY(f.find<QPushButton>("startButton")->isEnabled());
}

// A drop the session recovers from: the status line says it reconnects and
// which attempt it is on, not the socket's last words; those are logged once.
void TestPluginDock::dropShowsTheReconnectionAttemptAndLogsTheReasonOnce()
{
	DockFixture f;
	QVERIFY(f.show());
	f.plugin().account().setApiKey(ControllerHarness::kApiKey);
	f.plugin().settings().setLanguageTargets({{QStringLiteral("de"), LanguageTarget{false, true}}});
	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QVERIFY(f.h.waitForAuth());
	QVERIFY(f.h.acceptAuth());
	auto *status = f.find<QLabel>("statusLabel");
	QTRY_COMPARE_WITH_TIMEOUT(status->text(), text("Status.Connected"), kWaitMs);

	// Capturing starts once the session is connected, so the count below covers the drop and the
	// recovery and nothing from the first connection.
	LogCapture log;
	f.h.server.abortClient();
	QTRY_COMPARE_WITH_TIMEOUT(status->text(), text("Status.ReconnectingAttempt").arg(1), kWaitMs);
	QCOMPARE(f.find<QLabel>("statusDot")->styleSheet(), QStringLiteral("color: orange; font-size: 16px;"));
	// Nothing is clicked here: the client comes back by itself and has to authenticate again on
	// the new connection.
	QVERIFY(f.h.waitForAuth());
	QVERIFY(f.h.acceptAuth());
	QTRY_COMPARE_WITH_TIMEOUT(status->text(), text("Status.Connected"), kWaitMs);
	// Counted after the recovery, so a reason repeated during the reconnection would show up as a
	// second line.
	QCOMPARE(log.count(QStringLiteral("remote host closed the connection")), 1);
	QVERIFY(log.contains(QStringLiteral("reconnecting in")));

	QTest::mouseClick(f.find<QPushButton>("stopButton"), Qt::LeftButton);
	QTRY_COMPARE_WITH_TIMEOUT(status->text(), text("Status.Disconnected"), kWaitMs);
}

void TestPluginDock::transcriptAndMinuteLabels()
{
	DockFixture f;
	auto *transcript = f.find<QPlainTextEdit>("transcriptView");
	// The utterance in progress is refined on its line; a final text closes
	// the line and the next utterance starts below it, shown as plain text.
	emit f.plugin().transcriptUpdated(QStringLiteral("first"));
	emit f.plugin().transcriptUpdated(QStringLiteral("first words"));
	// The second update replaces the first on the same line; appending it would give "firstfirst
	// words" or two lines.
	QCOMPARE(transcript->toPlainText(), QStringLiteral("first words"));
	emit f.plugin().transcriptFinished(QStringLiteral("First words."));
	emit f.plugin().transcriptUpdated(QStringLiteral("<b>second</b>"));
	emit f.plugin().transcriptUpdated(QStringLiteral("<b>second</b> words"));
	QCOMPARE(transcript->toPlainText(), QStringLiteral("First words.\n<b>second</b> words"));
	// Twelve more lines are more than the view can hold, which gives the scroll bar a range to
	// test.
	for (int line = 0; line < 12; ++line)
		emit f.plugin().transcriptFinished(QStringLiteral("line %1").arg(line));
	QVERIFY(f.show());
	QCOMPARE(transcript->verticalScrollBar()->value(), transcript->verticalScrollBar()->maximum());
	// Without a range, value and maximum would both be zero and the comparison above would pass
	// without showing that the view follows the newest line.
	QVERIFY(transcript->verticalScrollBar()->maximum() > 0);

	auto *captions = f.find<QLabel>("captionMinutesLabel");
	auto *dubbed = f.find<QLabel>("dubbedMinutesLabel");
	emit f.plugin().limitWarning(QStringLiteral("captions"), 3);
	QCOMPARE(captions->text(), QStringLiteral("<span style='color:orange'>3 min</span>"));
	QCOMPARE(dubbed->text(), QStringLiteral("\u2014"));
	// The names are matched with their exact case: "Captions" and "Dubbed" are unknown, so the
	// label keeps 3 min instead of going to 1, and the other keeps its dash.
	emit f.plugin().limitWarning(QStringLiteral("Captions"), 1);
	emit f.plugin().limitReached(QStringLiteral("Dubbed"));
	QCOMPARE(captions->text(), QStringLiteral("<span style='color:orange'>3 min</span>"));
	QCOMPARE(dubbed->text(), QStringLiteral("\u2014"));
	emit f.plugin().limitWarning(QStringLiteral("dubbed"), 12);
	QCOMPARE(dubbed->text(), QStringLiteral("<span style='color:orange'>12 min</span>"));
	// Reaching the limit replaces the remaining minutes of that kind alone, and the colour goes
	// from orange to red.
	emit f.plugin().limitReached(QStringLiteral("dubbed"));
	QCOMPARE(dubbed->text(), QStringLiteral("<span style='color:red'>Limit reached</span>"));
	emit f.plugin().limitReached(QStringLiteral("captions"));
	QCOMPARE(captions->text(), QStringLiteral("<span style='color:red'>Limit reached</span>"));
	// A state change leaves them alone.
	emit f.plugin().wsStateChanged(WsState::Disconnected);
	QCOMPARE(captions->text(), QStringLiteral("<span style='color:red'>Limit reached</span>"));
}

void TestPluginDock::unusableSettingsFileIsToldInTheStatusLine()
{
	const QString path = Settings::filePath();
	QDir().mkpath(QFileInfo(path).absolutePath());
	{
		// The block closes the file, so the text is on disk before the controller opens it.
		QFile file(path);
		QVERIFY(file.open(QIODevice::WriteOnly));
		// The comma before the closing brace makes this invalid JSON, though the values in it look
		// usable.
		file.write(R"({"sourceLanguage": "de", "targetLanguages": [{"code": "fr"}],})");
	}
	// Made before the fixture, because the settings are loaded and the problem is reported while
	// the fixture is being built.
	LogCapture log;
	{
		DockFixture f;
		const QString keptAs = f.plugin().settings().setAsideFile();
		QVERIFY(!keptAs.isEmpty());
		const QString told = text("Dock.Settings.FileSetAside").arg(QFileInfo(keptAs).fileName());
		QCOMPARE(f.find<QLabel>("statusLabel")->text(),
			 QStringLiteral("<span style='color:red'>%1</span>").arg(told.toHtmlEscaped()));
		// Said once, by the settings; the dock adds no line of its own.
		QCOMPARE(log.lines().filter(keptAs).size(), 1);
		QVERIFY(!log.contains(QStringLiteral("PluginDock error")));
		// resetSettings() removes the settings file under its usual name only, so the copy kept
		// under another name is deleted here.
		QVERIFY(QFile::remove(keptAs));
	}
	// Shutting down wrote nothing in the file's place.
	QVERIFY(!QFile::exists(path));
}

void TestPluginDock::failedSaveIsToldInTheStatusLine()
{
	DockFixture f;
	const QString reason = QStringLiteral("No space left on device");
	// The signal is emitted by hand, so the message can be tested without a disk that is really
	// full. The reason goes into the text first and the whole is then escaped for the label.
	emit f.plugin().settings().saveFailed(reason);
	QCOMPARE(f.find<QLabel>("statusLabel")->text(),
		 QStringLiteral("<span style='color:red'>%1</span>")
			 .arg(text("Dock.Settings.SaveFailed").arg(reason).toHtmlEscaped()));
}

void TestPluginDock::errorLineIsCutAndEscapedAndNotLoggedAgain()
{
	DockFixture f;
	f.plugin().account().setApiKey(ControllerHarness::kApiKey);
	LogCapture log;
	QString message = QStringLiteral("<script>alert(\"x\")</script> & ");
	// The opening part has 30 characters and is filled up with z to 300, well past the 120 that
	// the status line keeps.
	while (message.size() < 300)
		message += QLatin1Char('z');
	emit f.plugin().errorOccurred(message);

	auto *status = f.find<QLabel>("statusLabel");
	// The message is cut before it is escaped. The other way round, the cut could fall inside an
	// entity such as &quot; and the limit would count the escapes instead of the message's own
	// characters.
	QCOMPARE(status->text(),
		 QStringLiteral("<span style='color:red'>%1</span>").arg(message.left(120).toHtmlEscaped()));
	QVERIFY(status->text().contains(QStringLiteral("&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; &amp; ")));
	QVERIFY(status->wordWrap());
	// Whoever reported it has logged it.
	QVERIFY(!log.contains(QString(100, QLatin1Char('z'))));

	// The error stays only until the next change of state, which puts the ordinary status text
	// back.
	emit f.plugin().wsStateChanged(WsState::Connecting);
	QCOMPARE(status->text(), text("Status.Connecting"));
}

// A cue that cannot be written (its file name taken by a link a stranger
// planted) is told in the status line, in the user's words; once the files
// are written again the line says so.
void TestPluginDock::transcriptFileFailureAndRecoveryAreToldInTheStatusLine()
{
	QTemporaryDir folder;
	QVERIFY(folder.isValid());
	DockFixture f;
	// The folder and the switch are set before the session starts, so the writer has both when the
	// session begins.
	f.plugin().settings().setTranscriptFolder(folder.path());
	f.plugin().settings().setTranscriptFiles(true);
	QVERIFY(f.h.startAuthenticated());
	TranscriptWriter *writer = f.parts().transcripts();
	QVERIFY(writer);
	const QString srt =
		writer->filePath(TranscriptWriter::transcriptTrack(f.plugin().settings().sourceLanguage()), "srt");
	// Nothing exists at the link's target, so a writer that followed the link would create a file
	// there without an error. The test expects a reported failure instead.
	QVERIFY(QFile::link(folder.filePath(QStringLiteral("elsewhere")), srt));

	auto *status = f.find<QLabel>("statusLabel");
	// The spy is attached before the messages are sent, so a failure reported early is not lost.
	QSignalSpy failed(writer, &TranscriptWriter::writeFailed);
	f.h.server.sendJson(transcriptFinal(QStringLiteral("one")));
	f.h.server.sendJson(transcriptFinal(QStringLiteral("two")));
	QVERIFY(failed.wait(kWaitMs));
	// The second argument of the signal is the reason. The expected text is built from it, so the
	// test does not depend on the wording of that reason.
	const QString said = text("Transcript.WriteFailed").arg(QFileInfo(srt).fileName(), failed[0][1].toString());
	QCOMPARE(status->text(),
		 QStringLiteral("<span style='color:red'>%1</span>").arg(said.left(120).toHtmlEscaped()));
	// The transcript itself still shows what was said.
	QVERIFY(f.find<QPlainTextEdit>("transcriptView")->toPlainText().contains(QStringLiteral("one")));

	// With the link gone the name is free again, and the next final text gives the writer an
	// occasion to try once more.
	QVERIFY(QFile::remove(srt));
	QSignalSpy resumed(writer, &TranscriptWriter::writeResumed);
	f.h.server.sendJson(transcriptFinal(QStringLiteral("three")));
	QVERIFY(resumed.wait(kWaitMs));
	// The recovery is plain text without the red span, but it is escaped all the same because it
	// contains a file name.
	QCOMPARE(status->text(), text("Transcript.WriteResumed").arg(QFileInfo(srt).fileName()).toHtmlEscaped());
}

void TestPluginDock::missingTranscriptFolderIsToldInTheStatusLine()
{
	QTemporaryDir parent;
	// The path is inside a temporary folder that exists, but the test never creates the last part,
	// so it cannot be found on any machine.
	const QString missing = parent.filePath(QStringLiteral("gone"));
	DockFixture f;
	f.plugin().settings().setTranscriptFolder(missing);
	f.plugin().settings().setTranscriptFiles(true);
	QVERIFY(f.h.startAuthenticated());
	const QString said =
		text("Transcript.FolderUnusable")
			.arg(QDir::toNativeSeparators(missing), QStringLiteral("No such file or directory"));
	// Only the first 40 characters are compared: the status line cuts long messages, and a
	// temporary path can be long enough to push the reason out of it.
	QTRY_VERIFY_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text().contains(said.left(40).toHtmlEscaped()),
				 kWaitMs);
	QVERIFY(f.find<QLabel>("statusLabel")->text().startsWith(QStringLiteral("<span style='color:red'>")));
}

// The client drops a connection whose uplink the service no longer takes;
// the status line says why, in the user's language.
void TestPluginDock::serviceThatStoppedReadingIsToldInTheStatusLine()
{
	DockFixture f;
	QVERIFY(f.h.startAuthenticated());
	// The client's own signal is emitted, so the test need not fill a real connection until it
	// stalls. The 5 is the number that the text below is expected to name.
	emit f.parts().client()->serviceStoppedReading(5);
	const QString said = text("Error.ServiceStoppedReading").arg(5);
	QTRY_VERIFY_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text().contains(said.left(40).toHtmlEscaped()),
				 kWaitMs);
	QVERIFY(f.find<QLabel>("statusLabel")->text().startsWith(QStringLiteral("<span style='color:red'>")));
}

void TestPluginDock::closingHidesAndKeepsTheState()
{
	DockFixture f;
	f.plugin().account().setApiKey(ControllerHarness::kApiKey);
	QPointer<PluginDock> dock = f.dock();
	QVERIFY(f.show());
	emit f.plugin().transcriptUpdated(QStringLiteral("kept words"));
	emit f.plugin().wsStateChanged(WsState::Connected);
	// 42 ticks give a reading that neither a fresh dock nor a reset clock would show, so finding
	// it again proves that the same state was kept.
	tick(dock->findChild<QTimer *>(), 42);

	// close() returns false when the close event is ignored. The dock then has to hide itself, and
	// it stays alive with its transcript and its clock.
	QVERIFY(dock->close() == false);
	QVERIFY(!dock.isNull());
	QVERIFY(!dock->isVisible());
	QVERIFY(f.show());
	QCOMPARE(f.find<QPlainTextEdit>("transcriptView")->toPlainText(), QStringLiteral("kept words"));
	QCOMPARE(f.find<QLabel>("sessionClockLabel")->text(), QStringLiteral("00:00:42"));
}

void TestPluginDock::storedKeyStartsSignedIn()
{
	{
		// A controller of its own stores the key, as an earlier run would. The wait makes sure
		// that the store holds it before this controller is destroyed and the dock under test
		// starts.
		PluginParts writer;
		writer.account().setApiKey(ControllerHarness::kApiKey);
		QTRY_COMPARE(storedKey(), ControllerHarness::kApiKey);
	}
	DockFixture f;
	QVERIFY(f.show());
	// The store answers after start-up; its key signs the user in then.
	QTRY_VERIFY(!f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(f.find<QWidget>("sessionPanel")->isVisible());
	QVERIFY(f.find<QPushButton>("logoutButton")->isVisible());
	// A stored key signs the user in but starts no session: the state stays Disconnected, with
	// Start ready to be clicked.
	QCOMPARE(f.find<QLabel>("statusLabel")->text(), text("Status.Disconnected"));
	QCOMPARE(f.find<QPushButton>("startButton")->styleSheet(), kGreen);
}

void TestPluginDock::screenshots()
{
	// One language with captions and a dub and one with captions alone, so the pictures show both
	// kinds of row.
	DockFixture::writeSettings({{QStringLiteral("targetLanguages"),
				     QJsonArray{QJsonObject{{QStringLiteral("code"), QStringLiteral("de")},
							    {QStringLiteral("captions"), true},
							    {QStringLiteral("dubbing"), true}},
						QJsonObject{{QStringLiteral("code"), QStringLiteral("es")},
							    {QStringLiteral("captions"), true},
							    {QStringLiteral("dubbing"), false}}}}});
	DockFixture f;
	f.dock()->resize(380, 800);
	QVERIFY(f.show());
	// The whole panel as well as the part the dock's height shows.
	QWidget *panel = f.dock()->findChild<QScrollArea *>()->widget();
	// saveScreenshot() returns an empty path when the picture could not be written, so each check
	// also proves that the file was saved.
	QVERIFY(!DockFixture::saveScreenshot(f.dock(), QStringLiteral("dock-signed-out")).isEmpty());
	QVERIFY(!DockFixture::saveScreenshot(panel, QStringLiteral("dock-signed-out-whole")).isEmpty());

	// Signed in with a pasted key, a session started with the start button.
	QTest::mouseClick(f.find<QPushButton>("useApiKeyButton"), Qt::LeftButton);
	QTest::keyClicks(f.find<QLineEdit>("apiKeyEdit"), ControllerHarness::kApiKey);
	QTest::mouseClick(f.find<QPushButton>("connectApiKeyButton"), Qt::LeftButton);
	f.plugin().account().setMaxTargetLanguages(3);
	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QVERIFY(f.h.waitForAuth());
	QVERIFY(f.h.acceptAuth());
	// The transcript and the minutes are emitted by hand to fill the picture; the server sends
	// neither in this test.
	emit f.plugin().transcriptUpdated(QStringLiteral("Good evening, and welcome to the stream."));
	emit f.plugin().limitWarning(QStringLiteral("dubbed"), 14);
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("statusLabel")->text(), text("Status.Connected"), kWaitMs);
	// Waiting for the first second makes the picture show a session under way and not a clock
	// still at zero.
	QTRY_COMPARE_WITH_TIMEOUT(f.find<QLabel>("sessionClockLabel")->text(), QStringLiteral("00:00:01"), kWaitMs);
	QVERIFY(!DockFixture::saveScreenshot(f.dock(), QStringLiteral("dock-signed-in-session")).isEmpty());
	QVERIFY(!DockFixture::saveScreenshot(panel, QStringLiteral("dock-signed-in-session-whole")).isEmpty());
	f.plugin().stopSession();
}

void TestPluginDock::hostWithoutBrowserSourceIsNamedInTheCaptionSection()
{
	// This test host, like Debian's OBS, has no browser source.
	DockFixture f;
	QVERIFY(f.show());
	// Confirms first that this host really lacks the source, as the visible note below would
	// otherwise say nothing about the reason for it.
	QVERIFY(!f.parts().sources()->browserSourceAvailable());
	auto *note = f.find<QLabel>("captionSourceNote");
	QVERIFY(note->isVisible());
	QCOMPARE(note->text(), QString::fromUtf8(obs_module_text("Dock.Settings.CaptionSourceNote")));
}

// Creates the application object that widgets need before initTestCase() runs, then calls the test
// slots in the order they are declared.
QTEST_MAIN(TestPluginDock)
#include "tst_plugin_dock.moc"
