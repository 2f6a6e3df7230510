// SPDX-License-Identifier: GPL-2.0-or-later
// The dock in every language the module ships: each locale table, loaded as
// OBS loads it (en-US first, the locale's own keys over it), gives a dock
// whose texts fit their controls at its minimum width; the module follows
// OBS's chosen language, falling back to en-US per key; and the languages are
// named in their own names and sorted for the user's language in lists, and
// in the interface's language inside its sentences.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

#include <obs-module.h>
#include <util/text-lookup.h>

#include "dock/dock_fixture.h"
#include "dock/dock_section.h"
#include "common/language_info.h"
#include "dock/language_names.h"
#include "support/store_entry.h"

extern lookup_t *obs_module_lookup;

namespace {

const QString kLocaleFolder = QStringLiteral(PARLANTA_SOURCE_DIR "/data/locale");

// The table OBS's default locale handling builds: en-US, then the locale's keys over it.
lookup_t *loadTable(const QString &locale)
{
	lookup_t *table = text_lookup_create(qPrintable(kLocaleFolder + QStringLiteral("/en-US.ini")));
	if (table && locale != QStringLiteral("en-US"))
		text_lookup_add(table, qPrintable(kLocaleFolder + QLatin1Char('/') + locale + QStringLiteral(".ini")));
	return table;
}

// The module's texts in a locale for one case, and the table in use before
// it again afterwards.
class LocaleInUse {
public:
	explicit LocaleInUse(const QString &locale) : table(loadTable(locale)), before(obs_module_lookup)
	{
		if (table)
			obs_module_lookup = table;
	}
	~LocaleInUse()
	{
		obs_module_lookup = before;
		if (table)
			text_lookup_destroy(table);
	}
	LocaleInUse(const LocaleInUse &) = delete;
	LocaleInUse &operator=(const LocaleInUse &) = delete;

	bool isLoaded() const { return table != nullptr; }

private:
	lookup_t *table;
	lookup_t *before;
};

QString describe(const QWidget *widget, const QString &text)
{
	return QStringLiteral("%1 '%2' (%3)")
		.arg(QLatin1String(widget->metaObject()->className()), text, widget->objectName());
}

// The controls under viewport that need more room than is left of them.
QStringList cutAtTheEdge(QWidget *dock, QWidget *viewport)
{
	QStringList cut;
	auto *table = dock->findChild<QTableWidget *>();
	for (QWidget *widget : viewport->findChildren<QWidget *>()) {
		const bool control = qobject_cast<QLabel *>(widget) || qobject_cast<QAbstractButton *>(widget) ||
				     qobject_cast<QComboBox *>(widget) || qobject_cast<QLineEdit *>(widget) ||
				     qobject_cast<QAbstractScrollArea *>(widget) || qobject_cast<QSlider *>(widget);
		if (!control || !widget->isVisibleTo(dock) || (table && table->isAncestorOf(widget)))
			continue;
		const int left = widget->mapTo(viewport, QPoint(0, 0)).x();
		// As the layouts take it: a minimum set on the widget wins over its hint, its maximum over both.
		const int least = widget->minimumWidth() > 0 ? widget->minimumWidth()
							     : widget->minimumSizeHint().width();
		const int needs = std::min(least, widget->maximumWidth());
		if (left + needs > viewport->width()) {
			const auto *button = qobject_cast<QAbstractButton *>(widget);
			const auto *label = qobject_cast<QLabel *>(widget);
			cut.append(describe(widget, button  ? button->text()
						    : label ? label->text()
							    : QString()) +
				   QStringLiteral(" needs %1 px beyond the dock's edge")
					   .arg(left + needs - viewport->width()));
		}
	}
	return cut;
}

// The text of each visible control that is wider than the room its control
// gives it, or whose control reaches beyond the dock's visible width.
QStringList cutTexts(QWidget *dock)
{
	QStringList cut;
	// A control that needs more than the room left of it beyond its left edge
	// widens the content past the dock, which then cuts it off at the right.
	// The scrolling groups within their viewport, the session line above them within the dock.
	for (QWidget *viewport :
	     {dock->findChild<QScrollArea *>()->viewport(), dock->findChild<QWidget *>("sessionPanel")})
		cut += cutAtTheEdge(dock, viewport);
	for (QLabel *label : dock->findChildren<QLabel *>()) {
		if (!label->isVisibleTo(dock) || label->text().isEmpty() || Qt::mightBeRichText(label->text()))
			continue;
		const QRect room = label->contentsRect();
		const bool fits = label->wordWrap()
					  ? label->heightForWidth(label->width()) <= label->height()
					  : label->fontMetrics().horizontalAdvance(label->text()) <= room.width();
		if (!fits)
			cut.append(describe(label, label->text()));
	}
	for (QAbstractButton *button : dock->findChildren<QAbstractButton *>()) {
		if (!button->isVisibleTo(dock) || button->text().isEmpty())
			continue;
		int room = button->contentsRect().width();
		if (auto *push = qobject_cast<QPushButton *>(button)) {
			QStyleOptionButton option;
			option.initFrom(push);
			option.text = push->text();
			room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push).width();
		} else if (auto *check = qobject_cast<QCheckBox *>(button)) {
			QStyleOptionButton option;
			option.initFrom(check);
			option.text = check->text();
			room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check).width();
		} else if (qobject_cast<QToolButton *>(button)) {
			room = button->width() - button->iconSize().width();
		}
		if (button->fontMetrics().horizontalAdvance(button->text()) > room)
			cut.append(describe(button, button->text()));
	}
	for (QComboBox *combo : dock->findChildren<QComboBox *>()) {
		if (!combo->isVisibleTo(dock))
			continue;
		QStyleOptionComboBox option;
		option.initFrom(combo);
		option.editable = combo->isEditable();
		const int room =
			combo->style()
				->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo)
				.width();
		for (int i = 0; i < combo->count(); ++i) {
			if (combo->fontMetrics().horizontalAdvance(combo->itemText(i)) > room)
				cut.append(describe(combo, combo->itemText(i)));
		}
	}
	for (QTableWidget *grid : dock->findChildren<QTableWidget *>()) {
		QHeaderView *header = grid->horizontalHeader();
		for (int column = 0; column < grid->columnCount(); ++column) {
			const QString heading = grid->horizontalHeaderItem(column)->text();
			// The heading's margin on each side, as the header draws it.
			const int margin = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
			if (header->fontMetrics().horizontalAdvance(heading) + margin > header->sectionSize(column))
				cut.append(describe(grid, heading));
		}
		for (int row = 0; row < grid->rowCount(); ++row) {
			const QString name = grid->item(row, 0)->text();
			if (grid->fontMetrics().horizontalAdvance(name) > header->sectionSize(0))
				cut.append(describe(grid, name));
		}
	}
	return cut;
}

}

class TestDockLocales : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();

	void everyTextFitsAtTheMinimumWidth_data();
	void everyTextFitsAtTheMinimumWidth();
	void moduleFollowsObsLanguageWithEnglishForMissingKeys();
	void languagesAreNamedInTheirOwnWordsAndSortedForTheUser();
	void languageInASentenceIsNamedInTheInterfaceLanguage_data();
	void languageInASentenceIsNamedInTheInterfaceLanguage();

private:
	lookup_t *englishTable = nullptr;
};

void TestDockLocales::initTestCase()
{
	QVERIFY(DockFixture::startHost());
	englishTable = obs_module_lookup;
}

void TestDockLocales::cleanupTestCase()
{
	obs_module_lookup = englishTable;
	DockFixture::stopHost();
}

void TestDockLocales::init()
{
	DockFixture::resetSettings();
}

void TestDockLocales::everyTextFitsAtTheMinimumWidth_data()
{
	QTest::addColumn<QString>("locale");
	QTest::addColumn<bool>("signedIn");
	QTest::addColumn<bool>("onThisComputer");
	const QStringList files = QDir(kLocaleFolder).entryList({QStringLiteral("*.ini")}, QDir::Files, QDir::Name);
	QVERIFY(files.size() >= 13);
	for (const QString &file : files) {
		const QString locale = file.chopped(4);
		QTest::addRow("%s signed out", qPrintable(locale)) << locale << false << false;
		QTest::addRow("%s signed in", qPrintable(locale)) << locale << true << false;
		QTest::addRow("%s on this computer", qPrintable(locale)) << locale << false << true;
	}
}

void TestDockLocales::everyTextFitsAtTheMinimumWidth()
{
	QFETCH(QString, locale);
	QFETCH(bool, signedIn);
	QFETCH(bool, onThisComputer);
	const LocaleInUse inUse(locale);
	QVERIFY(inUse.isLoaded());

	// On this computer the grid names each language with its voice, as the
	// stand-in service lists them.
	if (onThisComputer) {
		qputenv("PARLANTA_LOCAL_SERVICE", PARLANTA_SOURCE_DIR "/tests/core/stand_in_service.py");
		qputenv("STAND_IN_SERVICE_MODE", "listen");
		DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	}
	// Limits and an error message give the counter and the status line their longest texts.
	DockFixture f;
	if (onThisComputer)
		QTRY_VERIFY_WITH_TIMEOUT(f.find<QTableWidget>("languageTable")->rowCount() == 3, 10000);
	if (signedIn) {
		f.plugin().account().setApiKey(ControllerHarness::kApiKey);
		emit f.plugin().account().apiKeyLoaded();
		f.plugin().account().setMaxTargetLanguages(3);
	}
	QVERIFY(f.show());
	for (DockSection *section : f.dock()->findChildren<DockSection *>())
		section->setExpanded(true);
	f.dock()->resize(f.dock()->minimumWidth(), 900);
	QTRY_COMPARE(f.dock()->width(), f.dock()->minimumWidth());
	QCoreApplication::processEvents();

	const QStringList cut = cutTexts(f.dock());
	if (locale == QStringLiteral("de-DE") || locale == QStringLiteral("ja-JP") ||
	    locale == QStringLiteral("pt-BR") || locale == QStringLiteral("en-US"))
		DockFixture::saveScreenshot(f.dock(), QStringLiteral("dock-%1-%2")
							      .arg(locale, onThisComputer ? "local"
									   : signedIn     ? "in"
											  : "out"));
	QVERIFY2(cut.isEmpty(),
		 qPrintable(QStringLiteral("cut at %1 px: ").arg(f.dock()->width()) + cut.join(QStringLiteral("; "))));
}

// The module's table is what OBS's own locale calls make of the module's
// files: obs_open_module hands OBS's language to the module, and
// obs_set_locale a new one; a key a locale lacks is read in en-US.
void TestDockLocales::moduleFollowsObsLanguageWithEnglishForMissingKeys()
{
#if defined(__SANITIZE_ADDRESS__)
	// A second, instrumented copy of the plug-in opened beside the test's own
	// leaves 13 small blocks the leak checker cannot trace to any loaded code
	// (208 bytes, "unknown module"); the check runs in the other builds.
	QSKIP("the module opened beside the test's own copy is not traced by the leak checker");
#endif
	QTemporaryDir data;
	QVERIFY(data.isValid());
	QVERIFY(QDir(data.path()).mkpath(QStringLiteral("locale")));
	QVERIFY(QFile::copy(kLocaleFolder + QStringLiteral("/en-US.ini"),
			    data.filePath(QStringLiteral("locale/en-US.ini"))));
	// German without the sign-out key.
	QFile german(kLocaleFolder + QStringLiteral("/de-DE.ini"));
	QVERIFY(german.open(QIODevice::ReadOnly));
	QByteArray lines;
	for (const QByteArray &line : german.readAll().split('\n')) {
		if (!line.startsWith("Dock.Auth.Logout="))
			lines += line + '\n';
	}
	QFile trimmed(data.filePath(QStringLiteral("locale/de-DE.ini")));
	QVERIFY(trimmed.open(QIODevice::WriteOnly));
	trimmed.write(lines);
	trimmed.close();

	obs_module_t *module = nullptr;
	QCOMPARE(obs_open_module(&module, PARLANTA_MODULE_FILE, qPrintable(data.path())), MODULE_SUCCESS);
	QVERIFY(module);
	const auto localText = [module](const char *key) {
		return QString::fromUtf8(obs_module_get_locale_text(module, key));
	};
	QCOMPARE(localText("Dock.Section.Session"), QStringLiteral("Account and session"));

	obs_set_locale("de-DE");
	const auto english = qScopeGuard([] { obs_set_locale("en-US"); });
	QCOMPARE(localText("Dock.Section.Session"), QStringLiteral("Konto und Sitzung"));
	QCOMPARE(localText("Dock.Auth.Logout"), QStringLiteral("Sign out"));
	obs_set_locale("en-US");
	QCOMPARE(localText("Dock.Section.Session"), QStringLiteral("Account and session"));
}

void TestDockLocales::languagesAreNamedInTheirOwnWordsAndSortedForTheUser()
{
	QCOMPARE(LanguageNames::of(QStringLiteral("de")), QStringLiteral("Deutsch"));
	// The language, not one country's variety of it ("español de España", "American English").
	QCOMPARE(LanguageNames::of(QStringLiteral("es")), QStringLiteral("Español"));
	QCOMPARE(LanguageNames::of(QStringLiteral("en")), QStringLiteral("English"));
	QCOMPARE(LanguageNames::of(QStringLiteral("pt")), QStringLiteral("Português"));
	QCOMPARE(LanguageNames::of(QStringLiteral("ja")), QStringLiteral("日本語"));
	// Outside the catalogue: still named, not shown as its code.
	QCOMPARE(LanguageNames::of(QStringLiteral("ca")), QStringLiteral("Català"));
	QCOMPARE(LanguageNames::of(QStringLiteral("qq")), QStringLiteral("QQ"));

	DockFixture f;
	auto *table = f.find<QTableWidget>("languageTable");
	QStringList names;
	for (int row = 0; row < table->rowCount(); ++row)
		names.append(table->item(row, 0)->text());
	QStringList sorted = names;
	QCollator collator(LanguageNames::uiLocale());
	std::sort(sorted.begin(), sorted.end(),
		  [&](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
	QCOMPARE(names, sorted);
	QVERIFY(names.contains(QStringLiteral("Deutsch")));
	// "Čeština" sorts under C for a Latin-script reader, not after Z.
	QVERIFY(names.indexOf(QStringLiteral("Čeština")) < names.indexOf(QStringLiteral("Dansk")));
	auto *spoken = f.find<QComboBox>("sourceLangCombo");
	QCOMPARE(spoken->itemText(0), names.first());
}

void TestDockLocales::languageInASentenceIsNamedInTheInterfaceLanguage_data()
{
	QTest::addColumn<QString>("locale");
	QTest::addColumn<QString>("dubbed");
	QTest::addColumn<QString>("button");
	QTest::newRow("en-US") << "en-US" << "es" << "Put the Spanish dub on the stream";
	QTest::newRow("de-DE") << "de-DE" << "es" << "Die Synchronstimme Spanisch auf den Stream legen";
	QTest::newRow("es-ES") << "es-ES" << "de" << "Poner el doblaje en alemán en la emisión";
	QTest::newRow("ja-JP") << "ja-JP" << "fr" << "フランス語の吹き替えを配信に使う";
	QTest::newRow("zh-TW") << "zh-TW" << "ko" << "將韓文配音用於直播";
}

// The dub button's sentence names the dubbed language in the sentence's
// language; the stream audio list beside it keeps each language's own name.
// Every table names every language of the catalogue, so none falls back.
void TestDockLocales::languageInASentenceIsNamedInTheInterfaceLanguage()
{
	QFETCH(QString, locale);
	QFETCH(QString, dubbed);
	QFETCH(QString, button);
	const LocaleInUse inUse(locale);
	QVERIFY(inUse.isLoaded());
	QFile own(kLocaleFolder + QLatin1Char('/') + locale + QStringLiteral(".ini"));
	QVERIFY(own.open(QIODevice::ReadOnly));
	const QByteArray lines = own.readAll();
	for (const LanguageInfo &language : kSupportedLanguages)
		QVERIFY2(lines.contains("\nDock.LanguageName." + language.code.toUtf8() + "=\""),
			 qPrintable(language.code));

	DockFixture f;
	f.plugin().settings().setLanguageTargets({{dubbed, LanguageTarget{true, true}}});
	QCOMPARE(f.find<QPushButton>("dubToStreamButton")->text(), button);
	auto *streamAudio = f.find<QComboBox>("streamAudioCombo");
	QCOMPARE(streamAudio->itemText(streamAudio->findData(dubbed)), LanguageNames::of(dubbed));
}

QTEST_MAIN(TestDockLocales)
#include "tst_dock_locales.moc"
