// SPDX-License-Identifier: GPL-2.0-or-later
// The caption page as a browser draws it: headless Chromium loads the page
// file at the caption source's size with the generated sheet added the way a
// browser source adds custom CSS, and the screenshot's pixels are checked;
// the plug-in's own caption drawing is held against it.
#include <functional>
#include <memory>

#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include "caption_host.h"
#include "caption_pixels.h"
#include "captions/caption_manager.h"
#include "captions/caption_painter.h"
#include "support/obs_fixture.h"

namespace {

using CaptionPixels::Box;
using CaptionPixels::countPixels;
using CaptionPixels::drawnBox;
using CaptionPixels::isTextBlue;
using CaptionPixels::verifyOneLineBoxAtBottom;

const QString kSpanish = QStringLiteral("es");
// This is the size a new caption source gets on a 1920x1080 canvas: four fifths of 1920 is 1536,
// and the height is 240. The browser window and the painter both take it, so their images can be
// compared pixel by pixel.
constexpr int kWidth = 1536;
constexpr int kHeight = 240;
constexpr int kBrowserTimeoutMs = 60000;

// Box and text are pure primaries so that simple channel thresholds can tell them, and the lime of
// a broken-out rule, apart.
const QColor kBoxColor(255, 0, 0);
const QColor kTextColor(0, 0, 255);

// CSS lime is (0, 255, 0). The margins allow for some blending, but no mix of the red box and the
// blue text passes, because green stays at 0.
bool isLime(QRgb pixel)
{
	return qGreen(pixel) > 200 && qRed(pixel) < 60 && qBlue(pixel) < 60;
}

// A script that adds the sheet in a style element, as the host's browser source does with custom CSS.
QString styleScript(const QString &css)
{
	// Percent-encoding turns quotes, backslashes and line feeds into sequences such as %22, so the
	// sheet cannot end the JavaScript string early. Keep to a single arg() call here: a second one
	// would take %22 in the inserted text for a placeholder.
	return QStringLiteral("const obsCSS = document.createElement('style');"
			      "obsCSS.appendChild(document.createTextNode(decodeURIComponent(\"%1\")));"
			      "document.querySelector('head').appendChild(obsCSS);")
		.arg(QString::fromLatin1(QUrl::toPercentEncoding(css)));
}

// Assigning textContent makes a plain text node, so neither HTML nor CSS parsing touches the text.
QString textScript(const QString &text)
{
	return QStringLiteral("document.getElementById('caption-text').textContent = decodeURIComponent(\"%1\");")
		.arg(QString::fromLatin1(QUrl::toPercentEncoding(text)));
}

}

class TestCaptionManagerRender : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void shownCaptionSitsAtTheBottomAsAligned_data();
	void shownCaptionSitsAtTheBottomAsAligned();
	void hiddenCaptionDrawsNothing();
	void awkwardTextIsShownLiterally_data();
	void awkwardTextIsShownLiterally();
	void ownCaptionSourceDrawsLikeThePage_data();
	void ownCaptionSourceDrawsLikeThePage();

private:
	void setStyle(const QString &alignment);
	// Returns a null image, whose size is 0x0, when a file cannot be opened or the browser fails.
	QImage render(const QString &css, const QString &domText = QString());

	QTemporaryDir tempFolder;
	QString browser;
	// Numbers the wrapper and screenshot files, so a test that renders twice never reads its first
	// picture again.
	int renders = 0;
	std::unique_ptr<CaptionManager> manager;
};

void TestCaptionManagerRender::initTestCase()
{
	browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
	QVERIFY2(!browser.isEmpty(), "Chromium is needed to draw the caption page");
	QVERIFY(CaptionHost::startBrowserHost(tempFolder));
}

void TestCaptionManagerRender::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestCaptionManagerRender::init()
{
	// A fresh manager for each data row keeps captions and styles of one row out of the next.
	manager = std::make_unique<CaptionManager>();
	manager->setLanguages({kSpanish}, {{kSpanish, QStringLiteral("Spanish")}});
	setStyle(QStringLiteral("center"));
}

void TestCaptionManagerRender::cleanup()
{
	// The manager has to go while the host still runs; cleanupTestCase() stops the host only after
	// the last test.
	manager.reset();
}

void TestCaptionManagerRender::setStyle(const QString &alignment)
{
	// The 100 is the opacity in percent. A fully opaque box keeps its exact colour, which the
	// pixel checks rely on.
	manager->setStyle({alignment, kTextColor, kBoxColor, 100, QFont(QStringLiteral("DejaVu Sans"), 40, 600)});
}

// The page file that the manager wrote, with the sheet (and, for a reference
// drawing, a text put into the caption element) added once it is parsed.
QImage TestCaptionManagerRender::render(const QString &css, const QString &domText)
{
	const QString id = QString::number(++renders);
	QFile page(manager->getBrowserHtmlPath(kSpanish));
	if (!page.open(QIODevice::ReadOnly))
		return {};
	QString html = QString::fromUtf8(page.readAll());
	QString script = styleScript(css);
	// Null means "no text given"; an empty but non-null string would still replace the element's
	// content.
	if (!domText.isNull())
		script += textScript(domText);
	// The script goes in at the end of the body because it looks up the caption element, which
	// must already exist when it runs.
	html.replace(QStringLiteral("</body>"), QStringLiteral("<script>%1</script>\n</body>").arg(script));
	const QString wrapper = tempFolder.filePath(QStringLiteral("wrapper-%1.html").arg(id));
	QFile out(wrapper);
	if (!out.open(QIODevice::WriteOnly))
		return {};
	out.write(html.toUtf8());
	// Closing flushes the file before another process reads it.
	out.close();

	// An own profile keeps this run apart from any Chromium already open. It is declared before
	// the process object and so is deleted after it.
	QTemporaryDir profile;
	const QString screenshot = tempFolder.filePath(QStringLiteral("shot-%1.png").arg(id));
	// Hidden scrollbars and a scale factor of 1 make the screenshot exactly the window size, and
	// the transparent default background leaves undrawn pixels with alpha 0.
	QStringList args = {QStringLiteral("--headless"),
			    QStringLiteral("--disable-gpu"),
			    QStringLiteral("--disable-quic"),
			    QStringLiteral("--no-first-run"),
			    QStringLiteral("--disable-background-networking"),
			    QStringLiteral("--disable-component-update"),
			    QStringLiteral("--disable-sync"),
			    QStringLiteral("--user-data-dir=") + profile.path(),
			    QStringLiteral("--hide-scrollbars"),
			    QStringLiteral("--force-device-scale-factor=1"),
			    QStringLiteral("--default-background-color=00000000"),
			    QStringLiteral("--window-size=%1,%2").arg(kWidth).arg(kHeight),
			    QStringLiteral("--screenshot=") + screenshot};
	// Chromium refuses to run as root inside its sandbox.
	if (geteuid() == 0)
		args << QStringLiteral("--no-sandbox");
	args << QUrl::fromLocalFile(wrapper).toString();

	QProcess chromium;
	chromium.setProcessChannelMode(QProcess::ForwardedErrorChannel);
	chromium.start(browser, args);
	// waitForFinished() also returns false when the program could not be started. After a timeout
	// the killed process is waited for, so it no longer uses the profile when that is deleted.
	if (!chromium.waitForFinished(kBrowserTimeoutMs) || chromium.exitCode() != 0) {
		chromium.kill();
		chromium.waitForFinished();
		return {};
	}
	// If no screenshot was written, loading gives a null image and the conversion keeps it null.
	return QImage(screenshot).convertToFormat(QImage::Format_ARGB32);
}

void TestCaptionManagerRender::shownCaptionSitsAtTheBottomAsAligned_data()
{
	QTest::addColumn<QString>("alignment");
	QTest::newRow("left") << QStringLiteral("left");
	QTest::newRow("center") << QStringLiteral("center");
	QTest::newRow("right") << QStringLiteral("right");
}

void TestCaptionManagerRender::shownCaptionSitsAtTheBottomAsAligned()
{
	QFETCH(QString, alignment);
	setStyle(alignment);
	manager->onCaption(kSpanish, QStringLiteral("Hola mundo"), 0.0, 1);

	const QImage image = render(CaptionHost::sheetOf(*manager, kSpanish));

	QCOMPARE(image.size(), QSize(kWidth, kHeight));
	const Box box = drawnBox(image);
	// One line of text, not the whole page.
	verifyOneLineBoxAtBottom(image, box, alignment, kBoxColor);
	if (QTest::currentTestFailed())
		return;
	QVERIFY(countPixels(image, isTextBlue) > 200);
}

// Blanked as the caption of a speech clip is, once the clip has ended.
void TestCaptionManagerRender::hiddenCaptionDrawsNothing()
{
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);
	manager->onClipEnded(kSpanish, 1);
	QTRY_VERIFY_WITH_TIMEOUT(CaptionHost::shownText(CaptionHost::sheetOf(*manager, kSpanish)).isEmpty(), 4000);

	const QImage image = render(CaptionHost::sheetOf(*manager, kSpanish));

	QCOMPARE(image.size(), QSize(kWidth, kHeight));
	QVERIFY(drawnBox(image).isEmpty());
}

void TestCaptionManagerRender::awkwardTextIsShownLiterally_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("drawnAs");

	const QString mixed = QStringLiteral("She said \"no\" 'twice' \\ {x}; y\nnext line");
	QTest::newRow("quotes, reverse solidus, braces, semicolon, line feed") << mixed << mixed;
	// Read as CSS escapes, \41 would become "A", \A a line feed, and the last backslash would
	// swallow the closing quote.
	QTest::newRow("reverse solidus before hex digits")
		<< QStringLiteral("\\41\\A \\") << QStringLiteral("\\41\\A \\");
	QTest::newRow("carriage return") << QStringLiteral("first\rsecond") << QStringLiteral("first\nsecond");
	QTest::newRow("form feed") << QStringLiteral("first\fsecond") << QStringLiteral("first\nsecond");
	// The pair has to give one line break, not two.
	QTest::newRow("CRLF") << QStringLiteral("first\r\nsecond") << QStringLiteral("first\nsecond");
	// Left unescaped, this would close the string and the rule, then paint the whole body lime.
	const QString breakOut = QStringLiteral("\"; } body { background: lime; } #caption-text::after { content: \"x");
	QTest::newRow("rule break-out") << breakOut << breakOut;
}

void TestCaptionManagerRender::awkwardTextIsShownLiterally()
{
	QFETCH(QString, text);
	QFETCH(QString, drawnAs);
	manager->onCaption(kSpanish, text, 0.0, 1);
	const QImage image = render(CaptionHost::sheetOf(*manager, kSpanish));

	// The reference draws the same box with the text put into the element as
	// plain text, so no style sheet escaping is involved. Its caption comes up
	// at once, as one does when its speech clip starts.
	manager->onCaption(kSpanish, QStringLiteral("x"), 0.0, 2);
	manager->onClipStarted(kSpanish, 2);
	const QString referenceCss =
		CaptionHost::sheetOf(*manager, kSpanish) + QStringLiteral(" #caption-text::after { content: none; }");
	const QImage reference = render(referenceCss, drawnAs);

	QCOMPARE(image.size(), QSize(kWidth, kHeight));
	QCOMPARE(reference.size(), image.size());
	const Box box = drawnBox(image);
	QVERIFY(!box.isEmpty());
	QCOMPARE(box.bottom, kHeight - 1);
	QCOMPARE(countPixels(image, isLime), 0);
	QVERIFY(countPixels(reference, isTextBlue) > 200);
	int differing = 0;
	for (int y = 0; y < kHeight; ++y) {
		for (int x = 0; x < kWidth; ++x)
			differing += image.pixel(x, y) != reference.pixel(x, y) ? 1 : 0;
	}
	QVERIFY2(differing == 0,
		 qPrintable(QStringLiteral("%1 pixels differ from the plain-text drawing").arg(differing)));
}

void TestCaptionManagerRender::ownCaptionSourceDrawsLikeThePage_data()
{
	QTest::addColumn<QString>("alignment");
	QTest::addColumn<QString>("text");

	const QString oneLine = QStringLiteral("Hola mundo");
	QTest::newRow("left") << QStringLiteral("left") << oneLine;
	QTest::newRow("center") << QStringLiteral("center") << oneLine;
	QTest::newRow("right") << QStringLiteral("right") << oneLine;
	QTest::newRow("line break, right") << QStringLiteral("right") << QStringLiteral("Hola\nmundo entero");
	QTest::newRow("wrapped") << QStringLiteral("center")
				 << QStringLiteral("Este subtítulo es demasiado largo para una sola línea de la caja, "
						   "así que sigue en una segunda línea");
}

// The plug-in's own caption source, for hosts without a browser source, puts
// the same box in the same place as the browser does with the page.
void TestCaptionManagerRender::ownCaptionSourceDrawsLikeThePage()
{
	QFETCH(QString, alignment);
	QFETCH(QString, text);
	// The page's lines run the box's whole width: the own source's do too
	// when they may be as wide as the area.
	CaptionStyle style{alignment, kTextColor, kBoxColor, 100, QFont(QStringLiteral("DejaVu Sans"), 40, 600)};
	style.charsPerLine = CaptionStyle::kMaxCharsPerLine;
	manager->setStyle(style);
	manager->onCaption(kSpanish, text, 0.0, 1);

	const QImage page = render(CaptionHost::sheetOf(*manager, kSpanish));
	const QImage own = CaptionPainter()
				   .paint(CaptionHost::lookOf(*manager, kSpanish), QSize(kWidth, kHeight))
				   .image.convertToFormat(QImage::Format_ARGB32);

	const Box expected = drawnBox(page);
	const Box box = drawnBox(own);
	QVERIFY(!expected.isEmpty());
	const QString edges = QStringLiteral("page %1,%2..%3,%4; own %5,%6..%7,%8")
				      .arg(expected.left)
				      .arg(expected.top)
				      .arg(expected.right)
				      .arg(expected.bottom)
				      .arg(box.left)
				      .arg(box.top)
				      .arg(box.right)
				      .arg(box.bottom);
	QVERIFY2(qAbs(box.left - expected.left) <= 2 && qAbs(box.right - expected.right) <= 2, qPrintable(edges));
	QVERIFY2(qAbs(box.top - expected.top) <= 2 && box.bottom == expected.bottom, qPrintable(edges));
	QCOMPARE(QColor(own.pixel(box.left + box.width() / 2, box.top + 2)), kBoxColor);
	// About as much text in the text colour (glyphs are rasterised a little differently).
	const int pageText = countPixels(page, isTextBlue);
	const int ownText = countPixels(own, isTextBlue);
	QVERIFY2(qAbs(ownText - pageText) <= pageText / 5,
		 qPrintable(QStringLiteral("%1 / %2").arg(ownText).arg(pageText)));
}

QTEST_MAIN(TestCaptionManagerRender)
#include "tst_caption_manager_render.moc"
