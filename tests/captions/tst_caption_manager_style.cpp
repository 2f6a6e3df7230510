// SPDX-License-Identifier: GPL-2.0-or-later
// The caption page file and the style sheet that carries each caption: the
// filled template, the hiding and showing rules, the cut and the escapes that
// keep any text inside its CSS string.
#include <memory>

#include <QFile>
#include <QFileInfo>
#include <unistd.h>
#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>

#include "caption_host.h"
#include "captions/caption_manager.h"
#include "support/obs_fixture.h"

namespace {

// Drives a CaptionManager against a running browser host and compares the CSS it yields for a
// language, as text, with an expected sheet. Each test starts with a new manager that knows
// Spanish; captions go in through show or onCaption, styles through setStyle. Expected sheets are
// the filled template followed by one closing rule, which either hides the caption or carries its
// text. Several tests also check that the sheet the host holds equals the one computed from the
// manager. The last three tests look at the page file instead, and two of them change environment
// variables of the whole process.
const QString kSpanish = QStringLiteral("es");
const QString kHiddenRule = QStringLiteral(" #caption-text { display: none; }");

// The sheet for the initial style, up to the rules that show or hide the text.
const QString kInitialTemplate = QStringLiteral(
	"body {   background-color: transparent;   margin: 0px auto;   overflow: hidden;   display: flex;   "
	"flex-direction: column;   justify-content: flex-end;   align-items: center; } #caption-text {   "
	"background-color: rgba(0, 0, 0, 0);   opacity: 1;   font-family: \"-apple-system\", sans-serif;   "
	"font-size: 40px;   font-weight: bold;   color: rgba(255, 255, 255, 1);   text-align: center;   "
	"white-space: pre-wrap;   padding: 10px;   border-radius: 8px;   text-shadow:     -2px -2px 0 #000, "
	"2px -2px 0 #000,     -2px 2px 0 #000, 2px 2px 0 #000,     0px 4px 4px rgba(0,0,0,0.8); }");

// Compared byte for byte with the file on disk, so tabs, line feeds and the absence of a final
// line feed all count. The div stays empty: the text reaches the page through the style sheet,
// whose rules select the same id.
const QByteArray kPage = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n\thtml, body {\n"
			 "\t\twidth: 100%;\n\t\theight: 100%;\n\t\tmargin: 0;\n\t\tpadding: 0;\n\t\toverflow: hidden;\n"
			 "\t\tbackground-color: transparent;\n\t}\n</style>\n</head>\n<body>\n"
			 "\t<div id=\"caption-text\"></div>\n</body>\n</html>";

// Expects text that is already escaped. A single arg call does not scan what it inserts, so a
// caption such as "%1 %2 100%" comes through unchanged.
QString textRule(const QString &escaped)
{
	return QStringLiteral(" #caption-text { display: block; } #caption-text::after { content: \"%1\"; white-space: "
			      "pre-wrap; }")
		.arg(escaped);
}

QFont fontWith(int weight)
{
	QFont font(QStringLiteral("-apple-system"), 40);
	// The cast lets through weights that have no named constant, such as 501, which the bold limit
	// needs.
	font.setWeight(static_cast<QFont::Weight>(weight));
	return font;
}

}

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the slot it is named after. init and cleanup run around each row, so no
// row sees the captions or style of another.
class TestCaptionManagerStyle : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void initialStyleFillsTheTemplate();
	void emptyTextOrUnknownLanguageHidesTheCaption_data();
	void emptyTextOrUnknownLanguageHidesTheCaption();
	void textIsCutTo500UnitsBeforeEscaping_data();
	void textIsCutTo500UnitsBeforeEscaping();
	void textCannotLeaveItsString_data();
	void textCannotLeaveItsString();
	void styleValuesFillTheirPlaces_data();
	void styleValuesFillTheirPlaces();
	void setStyleWithoutStatesOnlyStoresTheStyle();
	void pageFileIsWrittenToThePrivateRuntimeFolder();
	void unusableRuntimeFolderFallsBackToAPrivateOne();
	void pagePlantedInTheSharedTempFolderIsNeverUsed();

private:
	void show(const QString &text);

	// Shared by all tests and removed with the test object; the page files are expected in it.
	QTemporaryDir tempFolder;
	std::unique_ptr<CaptionManager> manager;
};

void TestCaptionManagerStyle::initTestCase()
{
	// A failure here makes Qt Test skip the test functions, as none of them can work without the
	// host.
	QVERIFY(CaptionHost::startBrowserHost(tempFolder));
}

void TestCaptionManagerStyle::cleanupTestCase()
{
	// By now cleanup has destroyed the last manager, so none outlives the host.
	ObsFixture::stop();
}

void TestCaptionManagerStyle::init()
{
	manager = std::make_unique<CaptionManager>();
	// The display name, not the code, ends the source name that the tests look up. Where the map
	// has no entry, as for "fr" and "it" further down, the code takes its place.
	manager->setLanguages({kSpanish}, {{kSpanish, QStringLiteral("Spanish")}});
}

void TestCaptionManagerStyle::cleanup()
{
	manager.reset();
}

void TestCaptionManagerStyle::show(const QString &text)
{
	manager->onCaption(kSpanish, text, 0.0, 1);
	// The state keeps the whole text, even 600 units of it; only the sheet is cut. A failed
	// compare leaves this helper alone, so the calling test runs on, though it is already marked
	// as failed.
	QCOMPARE(manager->captionStates().value(kSpanish).currentText, text);
}

void TestCaptionManagerStyle::initialStyleFillsTheTemplate()
{
	show(QStringLiteral("Hi"));

	QCOMPARE(CaptionHost::sheetOf(*manager, kSpanish), kInitialTemplate + textRule(QStringLiteral("Hi")));
	QCOMPARE(CaptionHost::cssOf(QStringLiteral("Parlanta Captions — Spanish")),
		 CaptionHost::sheetOf(*manager, kSpanish));
}

// A caption for a language without a state reaches no sheet.
void TestCaptionManagerStyle::emptyTextOrUnknownLanguageHidesTheCaption_data()
{
	QTest::addColumn<QString>("language");
	// An empty language means that no caption is sent at all, which leaves the sheet as
	// setLanguages made it.
	QTest::newRow("nothing shown") << QString();
	QTest::newRow("no state") << QStringLiteral("fr");
	// Language codes are matched with case, so "ES" does not reach the state of "es".
	QTest::newRow("case differs") << QStringLiteral("ES");
}

void TestCaptionManagerStyle::emptyTextOrUnknownLanguageHidesTheCaption()
{
	QFETCH(QString, language);

	if (!language.isEmpty())
		manager->onCaption(language, QStringLiteral("Hola"), 0.0, 1);

	QCOMPARE(CaptionHost::sheetOf(*manager, kSpanish), kInitialTemplate + kHiddenRule);
	QCOMPARE(CaptionHost::cssOf(QStringLiteral("Parlanta Captions — Spanish")), kInitialTemplate + kHiddenRule);
}

void TestCaptionManagerStyle::textIsCutTo500UnitsBeforeEscaping_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("escaped");

	// Leaves room for exactly one more unit before the limit of 500, so the next character decides
	// each case.
	const QString a499(499, QLatin1Char('a'));
	QTest::newRow("600 units")
		<< QString(500, QLatin1Char('a')) + QString(100, QLatin1Char('b')) << QString(500, QLatin1Char('a'));
	// The quotation mark is unit 500 and stays, the x is dropped, and escaping then makes the
	// result 501 units long. Cutting after escaping would keep only the reverse solidus, which
	// would escape the closing quotation mark of the CSS string.
	QTest::newRow("escape inside the cut") << a499 + QStringLiteral("\"x") << a499 + QStringLiteral("\\\"");
	// Here the x is unit 500 and the quotation mark is dropped before it could be escaped.
	QTest::newRow("escape beyond the cut") << a499 + QStringLiteral("x\"") << a499 + QStringLiteral("x");
	QTest::newRow("exactly 500") << QString(500, QLatin1Char('c')) << QString(500, QLatin1Char('c'));
}

void TestCaptionManagerStyle::textIsCutTo500UnitsBeforeEscaping()
{
	QFETCH(QString, text);
	QFETCH(QString, escaped);

	show(text);

	QCOMPARE(CaptionHost::sheetOf(*manager, kSpanish), kInitialTemplate + textRule(escaped));
}

void TestCaptionManagerStyle::textCannotLeaveItsString_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("escaped");

	QTest::newRow("reverse solidus") << QStringLiteral("\\") << QStringLiteral("\\\\");
	QTest::newRow("quotation mark") << QStringLiteral("say \"hi\"") << QStringLiteral("say \\\"hi\\\"");
	QTest::newRow("apostrophe") << QStringLiteral("it's") << QStringLiteral("it\\'s");
	// The space after \A belongs to the escape: CSS swallows it as the end of the hex digits.
	// Without it, a following letter from a to f or a digit would be read as part of the code.
	QTest::newRow("line feed") << QStringLiteral("one\ntwo") << QStringLiteral("one\\A two");
	QTest::newRow("carriage return") << QStringLiteral("one\rtwo") << QStringLiteral("one\\A two");
	QTest::newRow("form feed") << QStringLiteral("one\ftwo") << QStringLiteral("one\\A two");
	// The pair must be taken together before single characters are; the reverse order in the next
	// row gives two breaks.
	QTest::newRow("CRLF is one break") << QStringLiteral("one\r\ntwo") << QStringLiteral("one\\A two");
	QTest::newRow("LFCR is two") << QStringLiteral("one\n\rtwo") << QStringLiteral("one\\A \\A two");
	QTest::newRow("braces") << QStringLiteral("{x}") << QStringLiteral("\\{x\\}");
	QTest::newRow("semicolon") << QStringLiteral("a;b") << QStringLiteral("a\\;b");
	// Two characters become four: the reverse solidus is doubled and the quotation mark gets its
	// own. Escaping quotation marks first and reverse solidi afterwards would double the added one
	// too and end the string early.
	QTest::newRow("escaped quote is not unescaped") << QStringLiteral("\\\"") << QStringLiteral("\\\\\\\"");
	QTest::newRow("an escape in the text stays text") << QStringLiteral("\\A") << QStringLiteral("\\\\A");
	// Two spaces follow FFFD: the first ends the escape, the second is the caption's own.
	QTest::newRow("NUL") << QStringLiteral("Hola") + QChar(u'\0') + QStringLiteral(" mundo")
			     << QStringLiteral("Hola\\FFFD  mundo");
	QTest::newRow("percent signs copied") << QStringLiteral("%1 %2 100%") << QStringLiteral("%1 %2 100%");
	// Each quotation mark, semicolon and brace gets a reverse solidus, so the would-be rules
	// remain content of the one string.
	QTest::newRow("rule break-out")
		<< QStringLiteral("\"; } body { color: red; } #x { content: \"")
		<< QStringLiteral("\\\"\\; \\} body \\{ color: red\\; \\} #x \\{ content: \\\"");
}

void TestCaptionManagerStyle::textCannotLeaveItsString()
{
	QFETCH(QString, text);
	QFETCH(QString, escaped);
	// Three lines, so that none of these texts is cut into pages.
	CaptionStyle threeLines;
	threeLines.lines = 3;
	// Only the number of lines differs from the default style, so the sheet must still begin with
	// kInitialTemplate.
	manager->setStyle(threeLines);

	show(text);

	QCOMPARE(CaptionHost::sheetOf(*manager, kSpanish), kInitialTemplate + textRule(escaped));
	// The host holds the whole sheet.
	QCOMPARE(CaptionHost::cssOf(QStringLiteral("Parlanta Captions — Spanish")),
		 CaptionHost::sheetOf(*manager, kSpanish));
}

void TestCaptionManagerStyle::styleValuesFillTheirPlaces_data()
{
	QTest::addColumn<QString>("alignment");
	QTest::addColumn<QColor>("textColor");
	QTest::addColumn<QColor>("bgColor");
	QTest::addColumn<int>("opacity");
	QTest::addColumn<QFont>("font");
	// Fragments that must each occur somewhere in the sheet, so a row names just the values it is
	// about.
	QTest::addColumn<QStringList>("expected");

	const QColor white(255, 255, 255);
	const QColor clear(0, 0, 0, 0);
	// With the next row this fixes the limit: 500 is still normal, and anything bold starts above
	// it.
	QTest::newRow("weight 500 is normal")
		<< "center" << white << clear << 100 << fontWith(500) << QStringList{"font-weight: normal;"};
	QTest::newRow("weight 501 is bold")
		<< "center" << white << clear << 100 << fontWith(501) << QStringList{"font-weight: bold;"};
	QTest::newRow("LEFT in capitals centres") << "LEFT" << white << clear << 100 << fontWith(600)
						  << QStringList{"align-items: center;", "text-align: center;"};
	QTest::newRow("left") << "left" << white << clear << 100 << fontWith(600)
			      << QStringList{"align-items: flex-start;", "text-align: left;"};
	QTest::newRow("right") << "right" << white << clear << 100 << fontWith(600)
			       << QStringList{"align-items: flex-end;", "text-align: right;"};
	QTest::newRow("unknown word centres") << "justify" << white << clear << 100 << fontWith(600)
					      << QStringList{"align-items: center;", "text-align: center;"};
	// The fragment runs on into the next property, which shows that nothing of the given word was
	// left between them.
	QTest::newRow("alignment cannot add a rule")
		<< "center; } #caption-text { display:none" << white << clear << 100 << fontWith(600)
		<< QStringList{"align-items: center;", "text-align: center;   white-space"};
	// A place marker given as a value must not be filled by a later substitution; it counts as an
	// unknown word and centres.
	QTest::newRow("alignment is not expanded again")
		<< "%7" << white << clear << 100 << fontWith(600) << QStringList{"text-align: center;"};
	QTest::newRow("opacity 85")
		<< "center" << white << clear << 85 << fontWith(600) << QStringList{"opacity: 0.85;"};
	QTest::newRow("opacity 0") << "center" << white << clear << 0 << fontWith(600) << QStringList{"opacity: 0;"};
	// Alpha is written as a fraction of 255 with six digits: 128 / 255 gives 0.501961, and 255 /
	// 255 gives plain 1.
	QTest::newRow("colours and alpha fractions")
		<< "center" << QColor(1, 2, 3, 128) << QColor(10, 20, 30, 255) << 100 << fontWith(600)
		<< QStringList{"background-color: rgba(10, 20, 30, 1);", "color: rgba(1, 2, 3, 0.501961);"};
	QFont pixelFont(QStringLiteral("DejaVu Sans"));
	// Setting a pixel size leaves the font without a point size (Qt reports -1), so the sheet
	// falls back to 40 and the 22 is not used.
	pixelFont.setPixelSize(22);
	QTest::newRow("font in pixels drawn at 40") << "center" << white << clear << 100 << pixelFont
						    << QStringList{"font-size: 40px;", "font-family: \"DejaVu Sans\""};
	// The point size is taken over as a number of pixels without conversion: 28 becomes 28px.
	QTest::newRow("point size") << "center" << white << clear << 100 << QFont(QStringLiteral("Serif"), 28)
				    << QStringList{"font-size: 28px;", "font-weight: normal;"};
	QTest::newRow("family is written as it is")
		<< "center" << white << clear << 100 << QFont(QStringLiteral("My %1 Font"), 30)
		<< QStringList{"font-family: \"My %1 Font\", sans-serif;"};
	// The family sits in a quoted CSS string as well and gets the same escapes as caption text.
	QTest::newRow("family cannot leave its string")
		<< "center" << white << clear << 100
		<< QFont(QStringLiteral("X\"; } body { display: none; } #y { a: \""), 30)
		<< QStringList{
			   "font-family: \"X\\\"\\; \\} body \\{ display: none\\; \\} #y \\{ a: \\\"\", sans-serif;"};
}

void TestCaptionManagerStyle::styleValuesFillTheirPlaces()
{
	QFETCH(QString, alignment);
	QFETCH(QColor, textColor);
	QFETCH(QColor, bgColor);
	QFETCH(int, opacity);
	QFETCH(QFont, font);
	QFETCH(QStringList, expected);
	// The caption comes before the style, so setStyle has to rebuild a sheet that already shows
	// text; the last check makes sure the text survives that.
	show(QStringLiteral("Hola"));

	manager->setStyle({alignment, textColor, bgColor, opacity, font});

	const QString css = CaptionHost::cssOf(QStringLiteral("Parlanta Captions — Spanish"));
	QCOMPARE(css, CaptionHost::sheetOf(*manager, kSpanish));
	for (const QString &part : expected)
		QVERIFY2(css.contains(part), qPrintable(part + QStringLiteral(" missing from ") + css));
	QVERIFY(css.endsWith(textRule(QStringLiteral("Hola"))));
}

// The style is kept for the languages to come: the first one's source is made with it.
void TestCaptionManagerStyle::setStyleWithoutStatesOnlyStoresTheStyle()
{
	const QString french = QStringLiteral("fr");
	CaptionManager bare;

	// Must come before setLanguages: the point is that a style set while no state exists still
	// reaches a source made later.
	bare.setStyle({QStringLiteral("right"), QColor(9, 8, 7), QColor(1, 1, 1, 255), 50, fontWith(400)});

	QVERIFY(bare.captionStates().isEmpty());
	bare.setLanguages({french}, {{french, QStringLiteral("French")}});
	const QString css = CaptionHost::cssOf(QStringLiteral("Parlanta Captions — French"));
	QCOMPARE(css, CaptionHost::sheetOf(bare, french));
	QVERIFY(css.contains(QStringLiteral("align-items: flex-end;")));
	QVERIFY(css.contains(QStringLiteral("color: rgba(9, 8, 7, 1);")));
	// French has had no caption yet, so its sheet ends with the hiding rule.
	QVERIFY(css.endsWith(kHiddenRule));
}

void TestCaptionManagerStyle::pageFileIsWrittenToThePrivateRuntimeFolder()
{
	const QString path = tempFolder.filePath(QStringLiteral("parlanta_caption_ui_es.html"));
	QCOMPARE(manager->getBrowserHtmlPath(kSpanish), path);
	QFile page(path);
	QVERIFY(page.open(QIODevice::ReadOnly));
	QCOMPARE(page.readAll(), kPage);
	page.close();

	// Making the language's source again writes the page again, whatever the file held.
	QVERIFY(page.open(QIODevice::WriteOnly | QIODevice::Truncate));
	page.write("something else entirely, and longer than the page itself ..........................."
		   "..................................................................................."
		   "...................................................................................");
	// Closing flushes the foreign content to disk before the manager writes, and lets the same
	// QFile be opened again below.
	page.close();
	// Dropping every language first forces the Spanish source to be made anew. The file name
	// depends on the code alone, so the missing display name does not change the path.
	manager->setLanguages({}, {});
	manager->setLanguages({kSpanish}, {});
	QVERIFY(page.open(QIODevice::ReadOnly));
	QCOMPARE(page.readAll(), kPage);
}

void TestCaptionManagerStyle::unusableRuntimeFolderFallsBackToAPrivateOne()
{
	// A plain file in place of the private folder: the page goes to another
	// folder that only this user can enter, never to a shared one.
	const QString notAFolder = tempFolder.filePath(QStringLiteral("not-a-folder"));
	QFile blocker(notAFolder);
	// Opening for writing creates the empty file that blocks the folder.
	QVERIFY(blocker.open(QIODevice::WriteOnly));
	blocker.close();
	qputenv("XDG_RUNTIME_DIR", notAFolder.toUtf8());
	CaptionManager other;

	other.setLanguages({QStringLiteral("fr")}, {});

	// Comes before the checks, since a failed one leaves the function at once and the next test
	// expects its page in tempFolder.
	QVERIFY(CaptionHost::usePageFolder(tempFolder));
	// Holds a reference that is released on every way out, including a failed check.
	OBSDataAutoRelease settings = CaptionHost::settingsOf(QStringLiteral("Parlanta Captions — fr"));
	QVERIFY(settings);
	const QFileInfo page(QString::fromUtf8(obs_data_get_string(settings, "local_file")));
	QVERIFY2(page.exists(), qPrintable(page.filePath()));
	const QFileInfo folder(page.absolutePath());
	QCOMPARE(folder.ownerId(), geteuid());
	// The mask keeps the six group and other bits, and none may be set: mode 0700 passes, while
	// 0750 would leave ReadGroup and ExeGroup.
	QCOMPARE(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
					 QFile::WriteOther | QFile::ExeOther),
		 QFile::Permissions());
}

void TestCaptionManagerStyle::pagePlantedInTheSharedTempFolderIsNeverUsed()
{
	// Another local user can create files in the shared temporary folder, under the predictable name.
	QTemporaryDir shared;
	// On Unix, QDir::tempPath reads this variable, so the planted file lies where a page written
	// to the shared folder would go.
	qputenv("TMPDIR", shared.path().toUtf8());
	const QString planted = QDir(shared.path()).filePath(QStringLiteral("parlanta_caption_ui_it.html"));
	QFile foreign(planted);
	QVERIFY(foreign.open(QIODevice::WriteOnly));
	foreign.write("<script>document.title = 'not ours'</script>");
	foreign.close();

	manager->setLanguages({QStringLiteral("it")}, {});

	OBSDataAutoRelease settings = CaptionHost::settingsOf(QStringLiteral("Parlanta Captions — it"));
	const QString page = QString::fromUtf8(obs_data_get_string(settings, "local_file"));
	// The path alone shows which folder was chosen; reading the file then shows that it holds the
	// page and not the planted script.
	QCOMPARE(page, tempFolder.filePath(QStringLiteral("parlanta_caption_ui_it.html")));
	QFile ours(page);
	QVERIFY(ours.open(QIODevice::ReadOnly));
	QCOMPARE(ours.readAll(), kPage);
	qunsetenv("TMPDIR");
}

// The tests use QFont, which needs a GUI application object, so the variant without a GUI would
// not do.
QTEST_MAIN(TestCaptionManagerStyle)
#include "tst_caption_manager_style.moc"
