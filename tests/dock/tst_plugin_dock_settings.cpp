// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's settings section driven as a user would: the target language
// grid within the account's limit, the spoken language and the caption mode,
// the audio source list from the host's real sources, and the caption style
// and audio level controls with their loaded values and dialogs.
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QtTest>

#include <obs-module.h>
#include <obs.hpp>

#include "common/language_info.h"
#include "dock/dock_fixture.h"
#include "support/log_capture.h"
#include "support/stand_in_source.h"
#include "support/tone_source.h"

namespace {

// Upper bound for the polling checks. They return as soon as the condition holds, so only a
// failing run waits the full five seconds.
constexpr int kWaitMs = 5000;
// Columns of languageTable that hold the check boxes. Column 0 holds the item that carries the
// language code, so moving a column in the dock means changing these numbers as well.
constexpr int kCaptions = 1;
constexpr int kDubbing = 2;
// Registered below with audio as well as video, so when the source list leaves it out, a lack of
// sound cannot be the reason.
constexpr const char *kBrowserTypeId = "browser_source";
constexpr const char *kVideoOnlyTypeId = "parlanta_test_video";
// Compared as whole strings with the counter's style sheet: grey while a place is free, orange
// once the limit is reached. A change of one character in the dock's style fails the comparison.
const QString kGrey = QStringLiteral("color: gray; font-size: 11px;");
const QString kOrange = QStringLiteral("color: orange; font-size: 11px;");

// Builds one entry of the targetLanguages array in the form the settings file uses. Tests that
// need a key to be absent, not false, write the object by hand instead.
QJsonObject target(const char *code, bool captions, bool dubbing)
{
	return {{QStringLiteral("code"), QLatin1String(code)},
		{QStringLiteral("captions"), captions},
		{QStringLiteral("dubbing"), dubbing}};
}

// A QMap keeps its keys sorted, so the expected lists are in code order whatever order the
// languages were written or clicked in.
QStringList codes(const QMap<QString, LanguageTarget> &targets)
{
	return targets.keys();
}

// Chooses an entry of a combo box with the keyboard, as a user would.
void chooseByKeyboard(QComboBox *combo, int index)
{
	// Home goes to the first entry and each Down moves one further, so index 2 takes Home, Down,
	// Down. The combo box changes its current entry at every step, so the dock also sees the
	// entries passed on the way, and only the state after the last key is worth checking.
	combo->setFocus();
	QTest::keyClick(combo, Qt::Key_Home);
	for (int i = 0; i < index; ++i)
		QTest::keyClick(combo, Qt::Key_Down);
}

}

// Each test builds a DockFixture on the one host started for the whole class, finds widgets by
// object name, acts on them and compares both the widgets and the plugin's settings. Values a test
// wants loaded must be written with writeSettings before the fixture is built, because the dock
// already shows them when it is constructed.
class TestPluginDockSettings : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void limitOfTwoDisablesEveryOtherLanguage();
	void counterWording_data();
	void counterWording();
	void loweringTheLimitDropsTheGreatestCodes();
	void spokenLanguageIsNeverDubbed();
	void changingTheSpokenLanguageRebuildsTheGrid();
	void originalModeDisablesEveryCaptionsBox();
	void audioSourceListShowsOnlyUsableSources();
	void muteOriginalWritesThrough();
	void closedCaptionChoicesFollowTheLanguages();
	void eachCaptionLanguageCanBeWrittenIntoATextSource();
	void streamAudioChoicesFollowTheDubbedLanguages();
	void transcriptControlsWriteThrough();
	void styleControlsShowTheLoadedValues();
	void outOfRangeFileValuesShowAsTheirDefaults();
	void colourDialogsSetTheSwatchWithAlphaFirst();
	void fontDialogSetsTheFont();
	void previewSendsTheTypedOrTheSampleText();
	void levelSlidersSendWholePercents();

private:
	int rowOf(QTableWidget *table, const QString &code);
	QCheckBox *box(DockFixture &f, const QString &code, int column);
	void click(DockFixture &f, const QString &code, int column);
};

// Runs once, before the first test. The host has to be up before source types are registered, and
// the types have to be registered before a test creates sources of them. If the host fails to
// start, QVERIFY leaves the function before any registration.
void TestPluginDockSettings::initTestCase()
{
	QVERIFY(DockFixture::startHost());
	ToneSource::registerType();
	StandInSource::registerType(kVideoOnlyTypeId, OBS_SOURCE_VIDEO);
	StandInSource::registerType(kBrowserTypeId, OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW);
}

void TestPluginDockSettings::cleanupTestCase()
{
	DockFixture::stopHost();
}

// Qt Test calls this before every test function and again before every data row, so no row sees
// the settings left by the one before.
void TestPluginDockSettings::init()
{
	DockFixture::resetSettings();
}

// Searches by the code stored in column 0, not by the shown name, and gives -1 when no row has it.
// The helpers below index the table with the result directly, so they must be given a code that
// the table lists.
int TestPluginDockSettings::rowOf(QTableWidget *table, const QString &code)
{
	for (int row = 0; row < table->rowCount(); ++row) {
		if (table->item(row, 0)->data(Qt::UserRole).toString() == code)
			return row;
	}
	return -1;
}

// The check box is a child of the cell's widget, not the cell widget itself. It is looked up
// afresh on every call, so a test can go on after the grid has been rebuilt without holding a
// pointer to a deleted box.
QCheckBox *TestPluginDockSettings::box(DockFixture &f, const QString &code, int column)
{
	auto *table = f.find<QTableWidget>("languageTable");
	return table->cellWidget(rowOf(table, code), column)->findChild<QCheckBox *>();
}

// Clicks a grid box with the mouse after bringing its row into view. A QVERIFY that fails in here
// records the failure but returns only from this helper, so the calling test carries on with its
// next line.
void TestPluginDockSettings::click(DockFixture &f, const QString &code, int column)
{
	auto *table = f.find<QTableWidget>("languageTable");
	table->scrollToItem(table->item(rowOf(table, code), 0));
	// Lets the scrolling and any pending layout take effect before the click is aimed at the box.
	QCoreApplication::processEvents();
	QCheckBox *checkBox = box(f, code, column);
	QVERIFY(checkBox->isVisible());
	QTest::mouseClick(checkBox, Qt::LeftButton);
}

// A language takes one place whether it has captions, dubbing or both, and gives the place back
// only when both are off. The test fills two places, frees one step by step, and fills it again
// with another language.
void TestPluginDockSettings::limitOfTwoDisablesEveryOtherLanguage()
{
	// Spanish has both boxes ticked, yet the counter below reads 2 and not 3.
	DockFixture::writeSettings(
		{{QStringLiteral("targetLanguages"), QJsonArray{target("de", true, false), target("es", true, true)}}});
	DockFixture f;
	QVERIFY(f.show());
	// Set after the dock is shown, so the limit has to reach a grid that is already built.
	f.plugin().account().setMaxTargetLanguages(2);

	auto *counter = f.find<QLabel>("languageLimitLabel");
	QVERIFY(counter->isVisible());
	QCOMPARE(counter->text(), QStringLiteral("2 / 2 languages"));
	QCOMPARE(counter->styleSheet(), kOrange);
	// At the limit, the boxes of a chosen language stay usable so that it can be given up, while
	// those of the other languages are disabled.
	for (const LanguageInfo &language : kSupportedLanguages) {
		const bool chosen = language.code == QLatin1String("de") || language.code == QLatin1String("es");
		QVERIFY2(box(f, language.code, kCaptions)->isEnabled() == chosen, qPrintable(language.code));
		QVERIFY2(box(f, language.code, kDubbing)->isEnabled() ==
				 (chosen && language.code != QLatin1String("en")),
			 qPrintable(language.code));
	}
	QVERIFY(box(f, QStringLiteral("es"), kDubbing)->isChecked());

	// Takes away only the captions. Spanish is still dubbed, so it remains a target and keeps its
	// place.
	click(f, QStringLiteral("es"), kCaptions);
	QCOMPARE(codes(f.plugin().settings().languageTargets()),
		 (QStringList{QStringLiteral("de"), QStringLiteral("es")}));
	// Now neither box is ticked: Spanish leaves the targets, the count falls to 1 of 2, the
	// counter turns grey and the other languages open up again.
	click(f, QStringLiteral("es"), kDubbing);
	QCOMPARE(codes(f.plugin().settings().languageTargets()), QStringList{QStringLiteral("de")});
	QCOMPARE(counter->text(), QStringLiteral("1 / 2 languages"));
	QCOMPARE(counter->styleSheet(), kGrey);
	QVERIFY(box(f, QStringLiteral("fr"), kCaptions)->isEnabled());
	QVERIFY(box(f, QStringLiteral("ja"), kDubbing)->isEnabled());

	// A language can take a place with dubbing alone. Its captions stay off, and with two of two
	// places used the remaining languages are disabled once more.
	click(f, QStringLiteral("ja"), kDubbing);
	const QMap<QString, LanguageTarget> targets = f.plugin().settings().languageTargets();
	QCOMPARE(codes(targets), (QStringList{QStringLiteral("de"), QStringLiteral("ja")}));
	QVERIFY(targets.value(QStringLiteral("ja")).dubbing);
	QVERIFY(!targets.value(QStringLiteral("ja")).captions);
	QVERIFY(!box(f, QStringLiteral("fr"), kCaptions)->isEnabled());
}

// The noun follows the limit and not the count: 0 of 1 gives "language", while 1 of 3 gives
// "languages". A limit of 0 means that there is none, and the counter is then hidden.
void TestPluginDockSettings::counterWording_data()
{
	QTest::addColumn<int>("limit");
	QTest::addColumn<QJsonArray>("targets");
	QTest::addColumn<QString>("counter"); // empty: hidden
	QTest::newRow("limit 1, singular") << 1 << QJsonArray{} << "0 / 1 language";
	QTest::newRow("limit 1 reached") << 1 << QJsonArray{target("fr", true, false)} << "1 / 1 language";
	QTest::newRow("limit 3, plural") << 3 << QJsonArray{target("de", true, false)} << "1 / 3 languages";
	QTest::newRow("no limit") << 0 << QJsonArray{target("de", true, false)} << "";
}

// Runs once per row. Besides the wording it checks a box that no row has chosen, Japanese
// captions, which is enabled if there is no limit or a place is left: open at 0 of 1, disabled at
// 1 of 1.
void TestPluginDockSettings::counterWording()
{
	QFETCH(int, limit);
	QFETCH(QJsonArray, targets);
	QFETCH(QString, counter);
	DockFixture::writeSettings({{QStringLiteral("targetLanguages"), targets}});
	DockFixture f;
	QVERIFY(f.show());
	f.plugin().account().setMaxTargetLanguages(limit);

	auto *label = f.find<QLabel>("languageLimitLabel");
	QCOMPARE(label->isVisible(), !counter.isEmpty());
	// A hidden label has no wording to check, so the text is compared only in rows that expect
	// one.
	if (!counter.isEmpty())
		QCOMPARE(label->text(), counter);
	// Without a limit nothing is imposed.
	QCOMPARE(box(f, QStringLiteral("ja"), kCaptions)->isEnabled(), limit == 0 || targets.size() < limit);
}

// When the limit falls below the number of chosen languages, codes are dropped from the end of the
// sorted order until the rest fit. From de, es, fr, ja with a limit of 2, ja goes first and then
// fr.
void TestPluginDockSettings::loweringTheLimitDropsTheGreatestCodes()
{
	DockFixture::writeSettings({{QStringLiteral("targetLanguages"),
				     QJsonArray{target("de", true, false), target("es", true, true),
						target("fr", false, true), target("ja", true, false)}}});
	DockFixture f;
	QVERIFY(f.show());
	// Four languages meet a limit of four exactly, so nothing may be dropped yet.
	f.plugin().account().setMaxTargetLanguages(4);
	QCOMPARE(f.plugin().settings().languageTargets().size(), 4);
	QCOMPARE(f.find<QLabel>("languageLimitLabel")->text(), QStringLiteral("4 / 4 languages"));

	// Starts only after the first limit has been applied, so the lines counted below come from the
	// lowering to 2.
	LogCapture log;
	f.plugin().account().setMaxTargetLanguages(2);
	QCOMPARE(codes(f.plugin().settings().languageTargets()),
		 (QStringList{QStringLiteral("de"), QStringLiteral("es")}));
	const QStringList lines = log.lines().filter(QStringLiteral("to meet limit of"));
	QCOMPARE(lines.size(), 2);
	// Compares the end of the line, which leaves room for whatever the log puts in front. The
	// order of the two lines shows the order of dropping.
	QVERIFY(lines.at(0).endsWith(
		QStringLiteral("[parlanta-obs] Parlanta: dropping language 'ja' to meet limit of 2")));
	QVERIFY(lines.at(1).endsWith(
		QStringLiteral("[parlanta-obs] Parlanta: dropping language 'fr' to meet limit of 2")));
	// The grid has to follow the settings: the dropped languages lose their ticks, and French is
	// also disabled because German and Spanish fill both places.
	QVERIFY(!box(f, QStringLiteral("ja"), kCaptions)->isChecked());
	QVERIFY(!box(f, QStringLiteral("fr"), kDubbing)->isChecked());
	QVERIFY(!box(f, QStringLiteral("fr"), kDubbing)->isEnabled());
	QVERIFY(box(f, QStringLiteral("es"), kDubbing)->isChecked());
	QCOMPARE(f.find<QLabel>("languageLimitLabel")->text(), QStringLiteral("2 / 2 languages"));
}

// The file asks for English to be dubbed although English is spoken. The dubbing is turned off and
// locked, while captions in the spoken language remain allowed.
void TestPluginDockSettings::spokenLanguageIsNeverDubbed()
{
	DockFixture::writeSettings({{QStringLiteral("sourceLanguage"), QStringLiteral("en")},
				    {QStringLiteral("targetLanguages"), QJsonArray{target("en", true, true)}}});
	DockFixture f;
	QVERIFY(f.show());
	QCheckBox *dub = box(f, QStringLiteral("en"), kDubbing);
	QVERIFY(!dub->isChecked());
	QVERIFY(!dub->isEnabled());
	QVERIFY(box(f, QStringLiteral("en"), kCaptions)->isChecked());
	QVERIFY(box(f, QStringLiteral("en"), kCaptions)->isEnabled());

	// Changing another language makes the grid write its targets. English must come out of that
	// with captions on and dubbing off, whatever the file said.
	click(f, QStringLiteral("de"), kCaptions);
	const QMap<QString, LanguageTarget> targets = f.plugin().settings().languageTargets();
	QCOMPARE(codes(targets), (QStringList{QStringLiteral("de"), QStringLiteral("en")}));
	QVERIFY(!targets.value(QStringLiteral("en")).dubbing);
	QVERIFY(targets.value(QStringLiteral("en")).captions);
}

// The lock on dubbing belongs to whichever language is spoken. It has to move with the choice,
// freeing English as it locks German.
void TestPluginDockSettings::changingTheSpokenLanguageRebuildsTheGrid()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *combo = f.find<QComboBox>("sourceLangCombo");
	QCOMPARE(combo->currentData().toString(), QStringLiteral("en"));
	// The spoken language can be any supported language, the same set the limit test walks through
	// in the grid.
	QCOMPARE(combo->count(), int(kSupportedLanguages.size()));
	QVERIFY(!box(f, QStringLiteral("en"), kDubbing)->isEnabled());

	// Looked up by code, so the test does not depend on where German stands in the list.
	int german = combo->findData(QStringLiteral("de"));
	chooseByKeyboard(combo, german);
	QCOMPARE(f.plugin().settings().sourceLanguage(), QStringLiteral("de"));
	QVERIFY(!box(f, QStringLiteral("de"), kDubbing)->isEnabled());
	QVERIFY(box(f, QStringLiteral("en"), kDubbing)->isEnabled());
}

// A captions box can be disabled for two reasons, the original mode and a full limit. Leaving the
// mode must lift only the first.
void TestPluginDockSettings::originalModeDisablesEveryCaptionsBox()
{
	DockFixture::writeSettings({{QStringLiteral("targetLanguages"), QJsonArray{target("de", true, false)}}});
	DockFixture f;
	QVERIFY(f.show());
	// German alone fills the single place, so French has to stay disabled after the mode is
	// switched back.
	f.plugin().account().setMaxTargetLanguages(1);
	auto *mode = f.find<QComboBox>("captionModeCombo");
	QCOMPARE(mode->currentData().toString(), QStringLiteral("translated"));

	// Entry 1 is the original mode and entry 0 the translated one.
	chooseByKeyboard(mode, 1);
	QCOMPARE(f.plugin().settings().captionMode(), QStringLiteral("original"));
	for (const LanguageInfo &language : kSupportedLanguages)
		QVERIFY2(!box(f, language.code, kCaptions)->isEnabled(), qPrintable(language.code));
	// The mode disables the captions boxes without clearing them, so the choice is still there on
	// return. Dubbing is not affected.
	QVERIFY(box(f, QStringLiteral("de"), kCaptions)->isChecked());
	QVERIFY(box(f, QStringLiteral("de"), kDubbing)->isEnabled());

	chooseByKeyboard(mode, 0);
	QCOMPARE(f.plugin().settings().captionMode(), QStringLiteral("translated"));
	QVERIFY(box(f, QStringLiteral("de"), kCaptions)->isEnabled());
	// Still at the limit of one: the others stay disabled.
	QVERIFY(!box(f, QStringLiteral("fr"), kCaptions)->isEnabled());
}

// The list holds an empty choice, then the usable sources, then the saved source if the host does
// not have it. Sources without sound, browser sources and the plugin's own dub output are left
// out.
void TestPluginDockSettings::audioSourceListShowsOnlyUsableSources()
{
	// No source of this name is created, so the saved choice has to appear as offline and must not
	// be replaced by one that exists.
	DockFixture::writeSettings({{QStringLiteral("audioSource"), QStringLiteral("Gone")}});
	DockFixture f;
	f.h.addTone("Mic", 440.0);
	// Made by the same call as Mic, so only its name tells it apart as one to leave out.
	f.h.addTone("Parlanta Dub — German", 440.0);
	// The references are released when the test function ends, also when a check fails on the way.
	OBSSourceAutoRelease overlay = obs_source_create(kBrowserTypeId, "Overlay", nullptr, nullptr);
	OBSSourceAutoRelease camera = obs_source_create(kVideoOnlyTypeId, "Camera", nullptr, nullptr);
	QVERIFY(f.show());

	auto *combo = f.find<QComboBox>("audioSourceCombo");
	QStringList items;
	for (int i = 0; i < combo->count(); ++i)
		items.append(combo->itemText(i));
	// Neither Overlay, Camera nor the dub source appears, and the missing source comes last.
	QCOMPARE(items, (QStringList{QString::fromUtf8(obs_module_text("Dock.Settings.AudioSourceNone")),
				     QStringLiteral("Mic"), QStringLiteral("Gone (Offline)")}));
	QCOMPARE(combo->itemData(0).toString(), QString());
	// The offline remark is only in the shown text. The entry's data and the setting keep the
	// plain name, so the source is matched again by that name.
	QCOMPARE(combo->currentData().toString(), QStringLiteral("Gone"));
	QCOMPARE(f.plugin().settings().audioSource(), QStringLiteral("Gone"));

	chooseByKeyboard(combo, 1);
	QCOMPARE(f.plugin().settings().audioSource(), QStringLiteral("Mic"));
	chooseByKeyboard(combo, 0);
	QCOMPARE(f.plugin().settings().audioSource(), QString());
	// Selects Mic once more, so that the refresh below finds a chosen source that has just gone.
	chooseByKeyboard(combo, 1);

	// The list is read again on refresh; a source gone since stays selected, marked offline.
	f.h.removeSources();
	QTest::mouseClick(f.find<QPushButton>("refreshSourcesButton"), Qt::LeftButton);
	// Only the empty choice and Mic remain. Gone is no longer listed, because a missing source is
	// kept only while it is the chosen one.
	QCOMPARE(combo->count(), 2);
	QCOMPARE(combo->currentText(), QStringLiteral("Mic (Offline)"));
	QCOMPARE(f.plugin().settings().audioSource(), QStringLiteral("Mic"));
	obs_source_remove(overlay);
	obs_source_remove(camera);
}

// Starts from true, so the first click shows that off is written and the second that on is
// written.
void TestPluginDockSettings::muteOriginalWritesThrough()
{
	DockFixture::writeSettings({{QStringLiteral("muteOriginal"), true}});
	DockFixture f;
	QVERIFY(f.show());
	auto *mute = f.find<QCheckBox>("muteOriginalCheck");
	QVERIFY(mute->isChecked());
	QTest::mouseClick(mute, Qt::LeftButton);
	QVERIFY(!f.plugin().settings().muteOriginal());
	QTest::mouseClick(mute, Qt::LeftButton);
	QVERIFY(f.plugin().settings().muteOriginal());
}

// The choices are an empty one, the spoken language, and then the targets with captions in code
// order. A saved choice that is not among these is added at the end, so the dock does not change
// it silently.
void TestPluginDockSettings::closedCaptionChoicesFollowTheLanguages()
{
	DockFixture::writeSettings({{"sourceLanguage", "en"},
				    {"streamCaptionLanguage", "ja"},
				    {"targetLanguages", QJsonArray{QJsonObject{{"code", "fr"}, {"captions", true}},
								   QJsonObject{{"code", "es"}, {"captions", true}},
								   QJsonObject{{"code", "de"}, {"captions", false}}}}});
	DockFixture f;
	QVERIFY(f.show());
	auto *combo = f.find<QComboBox>("closedCaptionCombo");
	// Hides the namespace's codes() inside this function. It reads the combo box afresh on each
	// call and keeps the box's own order, which is part of what is checked.
	auto codes = [combo] {
		QStringList list;
		for (int i = 0; i < combo->count(); ++i)
			list << combo->itemData(i).toString();
		return list;
	};
	// A saved language no longer offered stays chosen, under its code.
	QCOMPARE(codes(), (QStringList{"", "en", "es", "fr", "ja"}));
	QCOMPARE(combo->currentText(), QStringLiteral("ja"));
	// English is not among the targets. It is offered as the spoken language, and its label says
	// that the text is the transcript.
	QCOMPARE(combo->itemText(1), QStringLiteral("English (transcript)"));

	// Sets the index from code, with no key or mouse, and the setting follows that as well.
	combo->setCurrentIndex(combo->findData(QStringLiteral("es")));
	QCOMPARE(f.plugin().settings().streamCaptionLanguage(), QStringLiteral("es"));

	// Unticking Spanish captions takes it out of the choices; the choice is kept.
	QTest::mouseClick(box(f, "es", 1), Qt::LeftButton);
	// Spanish moves from its sorted place to the end, as a choice that is kept but no longer
	// offered. Japanese has gone, since it was listed only while it was chosen.
	QCOMPARE(codes(), (QStringList{"", "en", "fr", "es"}));
	combo->setCurrentIndex(0);
	QCOMPARE(f.plugin().settings().streamCaptionLanguage(), QString());
}

// Each language with captions has its own picker, named by its code. The setting maps a language
// code to the name of a text source, and a language without an entry uses the plugin's own caption
// source.
void TestPluginDockSettings::eachCaptionLanguageCanBeWrittenIntoATextSource()
{
	DockFixture::writeSettings({{"sourceLanguage", "en"},
				    {"captionTextSources", QJsonObject{{"fr", "Gone text"}}},
				    {"targetLanguages", QJsonArray{QJsonObject{{"code", "fr"}, {"captions", true}},
								   QJsonObject{{"code", "es"}, {"captions", true}}}}});
	// Of the host's own text type, which this process does not load; an audio source is no text source.
	OBSSourceAutoRelease textSource = obs_source_create("text_ft2_source_v2", "Stream title", nullptr, nullptr);
	DockFixture f;
	QVERIFY(f.show());
	auto *spanish = f.find<QComboBox>("captionTextSource-es");
	f.saveScreenshot(spanish->parentWidget(), QStringLiteral("dock-caption-text-sources"));
	// The plugin's own source and the one text source of the host. French's missing source is not
	// offered here, because it is kept only in the picker that has it chosen.
	QCOMPARE(spanish->count(), 2);
	QCOMPARE(spanish->itemText(0), QStringLiteral("Parlanta's caption source"));
	QCOMPARE(spanish->itemText(1), QStringLiteral("Text source: Stream title"));
	QCOMPARE(spanish->currentIndex(), 0);
	// A saved source that is not there stays chosen under its name.
	QCOMPARE(f.find<QComboBox>("captionTextSource-fr")->currentText(), QStringLiteral("Text source: Gone text"));

	chooseByKeyboard(spanish, 1);
	// The whole map is compared, so adding Spanish must not lose the French entry, even though its
	// source does not exist.
	QCOMPARE(f.plugin().settings().captionTextSources(),
		 (QMap<QString, QString>{{"es", "Stream title"}, {"fr", "Gone text"}}));

	// A text source made while OBS runs is offered when the picker opens; the choice stays.
	OBSSourceAutoRelease later = obs_source_create("text_ft2_source_v2", "Another title", nullptr, nullptr);
	// The new source is not noticed by itself: the picker reads the host's sources again when it
	// opens.
	QCOMPARE(spanish->findData(QStringLiteral("Another title")), -1);
	spanish->showPopup();
	// Above 0, because position 0 belongs to the plugin's own caption source.
	QVERIFY(spanish->findData(QStringLiteral("Another title")) > 0);
	spanish->hidePopup();
	// Checked by name and not by index, since filling the list again may move the entries.
	QCOMPARE(spanish->currentData().toString(), QStringLiteral("Stream title"));
	QCOMPARE(f.plugin().settings().captionTextSources().value("es"), QStringLiteral("Stream title"));
	obs_source_remove(later);

	// Unticking Spanish captions takes its row away; the choice is kept for later.
	QTest::mouseClick(box(f, "es", 1), Qt::LeftButton);
	// A null result is the expected one here: the picker is gone from the dock, not merely hidden.
	QVERIFY(!f.dock()->findChild<QComboBox *>(QStringLiteral("captionTextSource-es")));
	QCOMPARE(f.plugin().settings().captionTextSources().value("es"), QStringLiteral("Stream title"));
	obs_source_remove(textSource);
}

// The choices are the original sound and then the dubbed languages in code order. A saved language
// that is not dubbed stays at the end with a remark, so that the user learns why the original is
// heard.
void TestPluginDockSettings::streamAudioChoicesFollowTheDubbedLanguages()
{
	DockFixture::writeSettings(
		{{"sourceLanguage", "en"},
		 {"streamAudio", "de"},
		 {"targetLanguages", QJsonArray{QJsonObject{{"code", "fr"}, {"dubbing", true}},
						QJsonObject{{"code", "es"}, {"dubbing", true}},
						QJsonObject{{"code", "de"}, {"captions", true}, {"dubbing", false}}}}});
	DockFixture f;
	QVERIFY(f.show());
	auto *combo = f.find<QComboBox>("streamAudioCombo");
	// Compares the codes behind the entries, which stay plain even where the label carries a
	// remark.
	auto codes = [combo] {
		QStringList list;
		for (int i = 0; i < combo->count(); ++i)
			list << combo->itemData(i).toString();
		return list;
	};
	// German has captions only: kept as chosen, saying the original plays.
	QCOMPARE(codes(), (QStringList{"", "es", "fr", "de"}));
	QCOMPARE(combo->currentText(), QStringLiteral("Deutsch (not dubbed: the original plays)"));
	QCOMPARE(combo->itemText(0), QStringLiteral("Original"));

	combo->setCurrentIndex(combo->findData(QStringLiteral("es")));
	QCOMPARE(f.plugin().settings().streamAudioLanguage(), QStringLiteral("es"));

	// Dubbing German in the grid offers it.
	QTest::mouseClick(box(f, "de", 2), Qt::LeftButton);
	// German moves from the end to its sorted place and is now a regular choice. Spanish stays
	// selected although its index has changed from 1 to 2.
	QCOMPARE(codes(), (QStringList{"", "de", "es", "fr"}));
	QCOMPARE(combo->currentText(), QStringLiteral("Español"));

	auto *tracks = f.find<QCheckBox>("dubRecordingTracksCheck");
	QVERIFY(!tracks->isChecked());
	QTest::mouseClick(tracks, Qt::LeftButton);
	QVERIFY(f.plugin().settings().dubRecordingTracks());
}

// The folder field can be used only while transcript files are on, so the box is ticked before
// anything is typed.
void TestPluginDockSettings::transcriptControlsWriteThrough()
{
	// Declared before the fixture, so it is destroyed after it: the dock is gone by the time the
	// folder is deleted.
	QTemporaryDir folder;
	DockFixture f;
	QVERIFY(f.show());
	auto *check = f.find<QCheckBox>("transcriptFilesCheck");
	auto *edit = f.find<QLineEdit>("transcriptFolderEdit");
	QVERIFY(!check->isChecked());
	QVERIFY(!edit->isEnabled());
	// With no folder chosen, the empty field shows as a placeholder where the files would go.
	QCOMPARE(edit->placeholderText(), f.plugin().settings().transcriptFolderInUse());

	QTest::mouseClick(check, Qt::LeftButton);
	QVERIFY(f.plugin().settings().transcriptFiles());
	QVERIFY(edit->isEnabled());
	edit->setFocus();
	QTest::keyClicks(edit, folder.path());
	// Return ends the editing. The typed folder is then both the stored one and the one in use.
	QTest::keyClick(edit, Qt::Key_Return);
	QCOMPARE(f.plugin().settings().transcriptFolder(), folder.path());
	QCOMPARE(f.plugin().settings().transcriptFolderInUse(), folder.path());
}

// The dock is never shown here, so these values must already be in place once it is built. Sound
// levels are stored as fractions and opacity as a whole percentage.
void TestPluginDockSettings::styleControlsShowTheLoadedValues()
{
	QFont font(QStringLiteral("DejaVu Serif"), 30);
	DockFixture::writeSettings({
		{QStringLiteral("duckingLevel"), 0.333},
		{QStringLiteral("ttsVolume"), 0.5},
		{QStringLiteral("captionAlignment"), QStringLiteral("right")},
		{QStringLiteral("captionOpacity"), 70},
		{QStringLiteral("captionTextColor"), QStringLiteral("#80ff0000")},
		{QStringLiteral("captionBgColor"), QStringLiteral("#ff000000")},
		{QStringLiteral("captionFont"), font.toString()},
	});
	DockFixture f;
	QCOMPARE(f.find<QComboBox>("captionAlignCombo")->currentData().toString(), QStringLiteral("right"));
	QCOMPARE(f.find<QSlider>("duckingSlider")->value(), 33);
	QCOMPARE(f.find<QLabel>("duckingValueLabel")->text(), QStringLiteral("33%"));
	// The file's 0.333 becomes 33 on the slider, and the setting itself reads 0.33 too, so slider
	// and setting agree.
	QCOMPARE(f.plugin().settings().duckingLevel(), 0.33f);
	QCOMPARE(f.find<QSlider>("ttsVolumeSlider")->value(), 50);
	QCOMPARE(f.find<QLabel>("ttsVolumeValueLabel")->text(), QStringLiteral("50%"));
	QCOMPARE(f.find<QSlider>("opacitySlider")->value(), 70);
	QCOMPARE(f.find<QLabel>("opacityValueLabel")->text(), QStringLiteral("70%"));
	// The colour is written with alpha first: 80 is the alpha, and ff0000 is red.
	QCOMPARE(f.find<QPushButton>("captionColorButton")->styleSheet(),
		 QStringLiteral("background-color: #80ff0000; border: 1px solid #555;"));
	QCOMPARE(f.find<QPushButton>("captionBgColorButton")->styleSheet(),
		 QStringLiteral("background-color: #ff000000; border: 1px solid #555;"));
	// The button names the family only, not the size of 30.
	QCOMPARE(f.find<QPushButton>("captionFontButton")->text(), QStringLiteral("DejaVu Serif"));
}

// A value out of range is replaced by its default and not moved to the nearest bound. A ducking
// level of 1e30 gives 20 and not 100, a volume of -3 gives 100 and not 0, and an unknown mode
// falls back to translated.
void TestPluginDockSettings::outOfRangeFileValuesShowAsTheirDefaults()
{
	DockFixture::writeSettings({
		{QStringLiteral("duckingLevel"), 1e30},
		{QStringLiteral("ttsVolume"), -3},
		{QStringLiteral("captionOpacity"), -50},
		{QStringLiteral("captionMode"), QStringLiteral("loud")},
	});
	DockFixture f;
	QCOMPARE(f.find<QSlider>("duckingSlider")->value(), 20);
	QCOMPARE(f.find<QLabel>("duckingValueLabel")->text(), QStringLiteral("20%"));
	QCOMPARE(f.find<QSlider>("ttsVolumeSlider")->value(), 100);
	QCOMPARE(f.find<QSlider>("opacitySlider")->value(), 100);
	QCOMPARE(f.find<QComboBox>("captionModeCombo")->currentData().toString(), QStringLiteral("translated"));
	// The setting holds the default as well, so the slider is not hiding a bad value.
	QCOMPARE(f.plugin().settings().duckingLevel(), 0.2f);
}

void TestPluginDockSettings::colourDialogsSetTheSwatchWithAlphaFirst()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *swatch = f.find<QPushButton>("captionColorButton");
	const QString before = swatch->styleSheet();

	// Cancelled: nothing changes. The click returns at once; the dialog reports when it closes.
	QTest::mouseClick(swatch, Qt::LeftButton);
	// The dialog is a child of the dock, which is how the test finds it without the click having
	// to return it.
	QColorDialog *dialog = f.dock()->findChild<QColorDialog *>();
	QVERIFY(dialog);
	QTRY_VERIFY_WITH_TIMEOUT(dialog->isVisible(), kWaitMs);
	QVERIFY(dialog->testOption(QColorDialog::ShowAlphaChannel));
	QCOMPARE(dialog->currentColor(), f.plugin().settings().captionStyle().textColor);
	// Picks another colour before cancelling. Without that, a dialog that stored its colour on
	// Escape would go unnoticed.
	dialog->setCurrentColor(QColor(0, 0, 255));
	QTest::keyClick(dialog, Qt::Key_Escape);
	// Waits until the dialog has been deleted, not only closed, so that the next search finds the
	// new one.
	QTRY_VERIFY_WITH_TIMEOUT(!f.dock()->findChild<QColorDialog *>(), kWaitMs);
	QCOMPARE(swatch->styleSheet(), before);
	QCOMPARE(f.plugin().settings().captionStyle().textColor, QColor(Qt::white));

	QTest::mouseClick(swatch, Qt::LeftButton);
	dialog = f.dock()->findChild<QColorDialog *>();
	QVERIFY(dialog);
	// Red 0, green 128, blue 255 and alpha 128 become 80, 00, 80, ff with the alpha in front,
	// which is the #800080ff expected below.
	dialog->setCurrentColor(QColor(0, 128, 255, 128));
	QTest::keyClick(dialog, Qt::Key_Return);
	QTRY_COMPARE_WITH_TIMEOUT(swatch->styleSheet(),
				  QStringLiteral("background-color: #800080ff; border: 1px solid #555;"), kWaitMs);
	QCOMPARE(f.plugin().settings().captionStyle().textColor, QColor(0, 128, 255, 128));
	// The same wait as before, so the search after the background button's click cannot find the
	// text colour's dialog.
	QTRY_VERIFY_WITH_TIMEOUT(!f.dock()->findChild<QColorDialog *>(), kWaitMs);

	auto *background = f.find<QPushButton>("captionBgColorButton");
	QTest::mouseClick(background, Qt::LeftButton);
	dialog = f.dock()->findChild<QColorDialog *>();
	QVERIFY(dialog);
	// An alpha of 204 is cc, and 16 is 10 in each colour channel, hence #cc101010.
	dialog->setCurrentColor(QColor(16, 16, 16, 204));
	QTest::keyClick(dialog, Qt::Key_Return);
	QTRY_COMPARE_WITH_TIMEOUT(background->styleSheet(),
				  QStringLiteral("background-color: #cc101010; border: 1px solid #555;"), kWaitMs);
	QCOMPARE(f.plugin().settings().captionStyle().bgColor, QColor(16, 16, 16, 204));
}

void TestPluginDockSettings::fontDialogSetsTheFont()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *button = f.find<QPushButton>("captionFontButton");
	// The default asks for a family this system lacks: the button names the one drawn instead.
	QCOMPARE(f.plugin().settings().captionStyle().font.family(), QStringLiteral("-apple-system"));
	// QFontInfo gives the family that is really used after matching, while QFont gives the one
	// that was asked for.
	QCOMPARE(button->text(), QFontInfo(f.plugin().settings().captionStyle().font).family());
	// Guards the check above: on a system that had the requested family, both names would be equal
	// and the comparison would show nothing.
	QVERIFY(button->text() != QStringLiteral("-apple-system"));
	QTest::mouseClick(button, Qt::LeftButton);
	QFontDialog *dialog = f.dock()->findChild<QFontDialog *>();
	QVERIFY(dialog);
	dialog->setCurrentFont(QFont(QStringLiteral("DejaVu Sans"), 28));
	QTest::keyClick(dialog, Qt::Key_Return);
	QTRY_COMPARE_WITH_TIMEOUT(button->text(), QStringLiteral("DejaVu Sans"), kWaitMs);
	QCOMPARE(f.plugin().settings().captionStyle().font.family(), QStringLiteral("DejaVu Sans"));
	// The size is taken over too, though the button shows only the family.
	QCOMPARE(f.plugin().settings().captionStyle().font.pointSize(), 28);
}

// The preview is observed through the log line of the caption for German, the one target. Blank
// input is replaced by the sample text, and other input is sent without its outer spaces.
void TestPluginDockSettings::previewSendsTheTypedOrTheSampleText()
{
	DockFixture::writeSettings({{QStringLiteral("targetLanguages"), QJsonArray{target("de", true, false)}}});
	DockFixture f;
	QVERIFY(f.show());
	LogCapture log;
	auto *edit = f.find<QLineEdit>("previewEdit");
	QTest::keyClicks(edit, QStringLiteral("   "));
	QTest::mouseClick(f.find<QPushButton>("previewButton"), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("caption for 'de': \"Sample caption text\"")), kWaitMs);

	// Removes the three spaces typed before, since keyClicks adds to what the field holds.
	edit->clear();
	QTest::keyClicks(edit, QStringLiteral("  Hello there  "));
	// Return in the field sends the preview just as the button does.
	QTest::keyClick(edit, Qt::Key_Return);
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("caption for 'de': \"Hello there\"")), kWaitMs);
	// Trimming applies only to what is sent. The field keeps what the user typed.
	QCOMPARE(edit->text(), QStringLiteral("  Hello there  "));
}

// Home and End drive the ducking slider to its bounds, where 0 gives a level of 0.0 and 100 gives
// 1.0.
void TestPluginDockSettings::levelSlidersSendWholePercents()
{
	DockFixture f;
	QVERIFY(f.show());
	auto *ducking = f.find<QSlider>("duckingSlider");
	QCOMPARE(ducking->value(), 20);
	ducking->setFocus();
	QTest::keyClick(ducking, Qt::Key_Home);
	QCOMPARE(f.plugin().settings().duckingLevel(), 0.0f);
	QCOMPARE(f.find<QLabel>("duckingValueLabel")->text(), QStringLiteral("0%"));
	QTest::keyClick(ducking, Qt::Key_End);
	QCOMPARE(f.plugin().settings().duckingLevel(), 1.0f);
	QCOMPARE(f.find<QLabel>("duckingValueLabel")->text(), QStringLiteral("100%"));

	auto *volume = f.find<QSlider>("ttsVolumeSlider");
	volume->setFocus();
	// Page Down moves by the slider's own page step. The checks below compare with the value it
	// reached, so the size of the step can change without breaking them.
	QTest::keyClick(volume, Qt::Key_PageDown);
	QCOMPARE(f.plugin().settings().speechLevel(), static_cast<float>(volume->value()) / 100);
	QCOMPARE(f.find<QLabel>("ttsVolumeValueLabel")->text(), QStringLiteral("%1%").arg(volume->value()));
	// Makes sure that the key moved the slider. Otherwise the comparisons above would hold with
	// nothing changed.
	QVERIFY(volume->value() < 100);

	auto *opacity = f.find<QSlider>("opacitySlider");
	opacity->setFocus();
	QTest::keyClick(opacity, Qt::Key_Home);
	// Opacity is kept as the whole percentage itself, not divided by 100 as the two levels are.
	QCOMPARE(f.plugin().settings().captionStyle().opacity, 0);
	QCOMPARE(f.find<QLabel>("opacityValueLabel")->text(), QStringLiteral("0%"));
}

// Generates main() for this class. The include after it is needed because a class with Q_OBJECT is
// declared in this source file and not in a header.
QTEST_MAIN(TestPluginDockSettings)
#include "tst_plugin_dock_settings.moc"
