// SPDX-License-Identifier: GPL-2.0-or-later
// Captions in a host without a browser source (as this test process is): the
// manager says so once, makes the plug-in's own caption source instead and
// migrates a placeholder left by a missing browser source; the frames that
// source renders on the GPU are read back and checked as pixels.
#include <functional>
#include <memory>
#include <utility>

#include <QDir>
#include <QElapsedTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>

#include "caption_host.h"
#include "caption_pixels.h"
#include "captions/caption_lines.h"
#include "captions/caption_look.h"
#include "captions/caption_manager.h"
#include "captions/caption_painter.h"
#include "captions/caption_source.h"
#include "plugin_parts.h"
#include "support/host_scene.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"

namespace {

using CaptionPixels::Box;
using CaptionPixels::countPixels;
using CaptionPixels::drawnBox;
using CaptionPixels::isTextBlue;
using CaptionPixels::verifyOneLineBoxAtBottom;

const QString kSpanish = QStringLiteral("es");
const QString kSpanishSource = QStringLiteral("Parlanta Captions — Spanish");
const QString kGerman = QStringLiteral("de");
const QString kGermanSource = QStringLiteral("Parlanta Captions — German");
const QMap<QString, QString> kNames = {{"es", "Spanish"}, {"de", "German"}, {"fr", "French"}, {"it", "Italian"}};
const QString kNoBrowser = QStringLiteral("[parlanta-obs] CaptionManager: browser source not available in this OBS; "
					  "captions are drawn by the plug-in's own caption source");
constexpr int kWidth = 1536; // 80 % of a 1920 pixel canvas
constexpr int kFrameWaitMs = 5000;

const QColor kBoxColor(255, 0, 0);
const QColor kTextColor(0, 0, 255);

CaptionStyle testStyle(const QString &alignment, int opacity = 100, int lines = CaptionStyle::kDefaultLines)
{
	CaptionStyle style{alignment, kTextColor, kBoxColor, opacity, QFont(QStringLiteral("DejaVu Sans"), 40, 600)};
	style.lines = lines;
	return style;
}

// A source is as tall as a box of its lines: two by default.
int sourceHeight(int lines = CaptionStyle::kDefaultLines)
{
	return CaptionLines::boxHeight(testStyle(QStringLiteral("center"), 100, lines));
}

// A caption of about 190 characters, as a fast speaker's sentence.
const QString kLongCaption = QStringLiteral(
	"When the stream started we were still setting up the second camera, so bear with us for a minute while we "
	"sort out the lights and the sound, and then we will get going with the build");

// Bands of rows holding text pixels, one per line of text.
int textLines(const QImage &image)
{
	int lines = 0;
	bool inLine = false;
	for (int y = 0; y < image.height(); ++y) {
		bool hasText = false;
		for (int x = 0; x < image.width() && !hasText; ++x)
			hasText = isTextBlue(image.pixel(x, y));
		lines += hasText && !inLine ? 1 : 0;
		inLine = hasText;
	}
	return lines;
}

// Draws the source alone into a texture of its size and copies that back
// from the GPU.
QImage renderSource(obs_source_t *source)
{
	const uint32_t width = obs_source_get_width(source);
	const uint32_t height = obs_source_get_height(source);
	QImage image;
	obs_enter_graphics();
	gs_texrender_t *texrender = gs_texrender_create(GS_RGBA, GS_ZS_NONE);
	if (gs_texrender_begin(texrender, width, height)) {
		vec4 transparent;
		vec4_zero(&transparent);
		gs_clear(GS_CLEAR_COLOR, &transparent, 0.0f, 0);
		gs_ortho(0.0f, float(width), 0.0f, float(height), -100.0f, 100.0f);
		obs_source_video_render(source);
		gs_texrender_end(texrender);
		gs_stagesurf_t *stage = gs_stagesurface_create(width, height, GS_RGBA);
		gs_stage_texture(stage, gs_texrender_get_texture(texrender));
		uint8_t *data = nullptr;
		uint32_t lineSize = 0;
		if (gs_stagesurface_map(stage, &data, &lineSize)) {
			image = QImage(int(width), int(height), QImage::Format_RGBA8888_Premultiplied);
			for (uint32_t y = 0; y < height; ++y)
				memcpy(image.scanLine(int(y)), data + y * lineSize, width * 4);
			gs_stagesurface_unmap(stage);
		}
		gs_stagesurface_destroy(stage);
	}
	gs_texrender_destroy(texrender);
	obs_leave_graphics();
	return image.convertToFormat(QImage::Format_ARGB32);
}

CaptionSource *captionSourceOf(obs_source_t *source)
{
	return static_cast<CaptionSource *>(obs_obj_get_data(source));
}

// Kept for a person to look at when PARLANTA_SCREENSHOTS names a folder.
void keepScreenshot(const QImage &image, const QString &name)
{
	const QString folder = qEnvironmentVariable("PARLANTA_SCREENSHOTS");
	if (!folder.isEmpty())
		image.save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

// The host calls the tick callbacks before it ticks the sources.
void tick_counter(void *param, float)
{
	static_cast<std::atomic<int> *>(param)->fetch_add(1);
}

}

class TestCaptionSource : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void missingBrowserIsReportedOnceAndNativeSourcesAreMade();
	void controllerReportsTheMissingBrowser();
	void placeholderOfTheMissingBrowserIsMigrated();
	void reattachedNativeSourceKeepsItsSize();
	void lookTravelsThroughTheSettings();

	void captionSitsAtTheBottomAsAligned_data();
	void captionSitsAtTheBottomAsAligned();
	void clearedCaptionDrawsNothing();
	void twoLanguagesAreDrawnInTwoBoxesThatDoNotOverlap();
	void longTextWrapsOntoLinesInsideTheBox();
	void opacityFadesTheWholeBox();
	void awkwardTextIsDrawn_data();
	void awkwardTextIsDrawn();
	void textIsCutAfterItsFirst500CodeUnits();
	void frameShowsOnlyTheLatestCaption();
	void painterKeepsNothingOfTheCaptionBefore_data();
	void painterKeepsNothingOfTheCaptionBefore();
	void sourceGoesWhileItsCaptionsArePainted();
	void longCaptionIsShownInPagesOfAtMostTwoLines_data();
	void longCaptionIsShownInPagesOfAtMostTwoLines();
	void wordsWhileSpeakingRollUpUntilTheCaptionReplacesThem();
	void languageWithALookOfItsOwnIsDrawnInIt();
	void twoLanguagesOfTwoLinesStackApart();
	void fourOneLineLanguagesFitInTheLowerThird_data();
	void fourOneLineLanguagesFitInTheLowerThird();

private:
	void setStyle(const QString &alignment, int opacity = 100);
	obs_source_t *spanishSource() const;
	// Shows the text at once, whatever is shown, as a caption is shown when
	// its speech clip starts, and waits for the host to have drawn it.
	QImage show(const QString &text);
	void waitTicks(int ticks);
	// Waits for the host to have applied the source's latest settings, and
	// for the source to have painted them into its texture.
	void waitShown(obs_source_t *source);

	QTemporaryDir home;
	QTemporaryDir tempFolder;
	std::unique_ptr<CaptionManager> manager;
	int lastClipId = 0;
	std::atomic<int> ticks{0};
};

void TestCaptionSource::initTestCase()
{
	QVERIFY(home.isValid());
	qputenv("HOME", home.path().toUtf8());
	qputenv("PARLANTA_SERVER_URL", "ws://127.0.0.1:9/ws/audio-pipeline");
	QVERIFY(CaptionHost::usePageFolder(tempFolder));
	QVERIFY(ObsFixture::start());
	// As the module does at load.
	obs_register_source_s(CaptionSource::info(), sizeof(obs_source_info));
	obs_add_tick_callback(tick_counter, &ticks);
}

void TestCaptionSource::cleanupTestCase()
{
	obs_remove_tick_callback(tick_counter, &ticks);
	ObsFixture::stop();
}

void TestCaptionSource::init()
{
	manager = std::make_unique<CaptionManager>();
	manager->setLanguages({kSpanish}, kNames);
	setStyle(QStringLiteral("center"));
}

void TestCaptionSource::cleanup()
{
	// Some cases draw on another canvas; the rest expect the fixture's.
	obs_video_info ovi = {};
	if (ObsFixture::hasVideo() && obs_get_video_info(&ovi) && ovi.base_height != 1080)
		QVERIFY(ObsFixture::resetVideo(1920, 1080));
	manager->abandonAll();
	manager.reset();
	QTRY_VERIFY(!CaptionHost::exists(kSpanishSource));
	QTRY_VERIFY(!CaptionHost::exists(kGermanSource));
}

void TestCaptionSource::setStyle(const QString &alignment, int opacity)
{
	manager->setStyle(testStyle(alignment, opacity));
}

obs_source_t *TestCaptionSource::spanishSource() const
{
	return manager->captionStates().value(kSpanish).source;
}

void TestCaptionSource::waitTicks(int count)
{
	const int until = ticks.load() + count;
	QTRY_VERIFY_WITH_TIMEOUT(ticks.load() >= until, kFrameWaitMs);
}

void TestCaptionSource::waitShown(obs_source_t *source)
{
	// The host applies a video source's settings on its next video tick.
	waitTicks(2);
	QTRY_VERIFY_WITH_TIMEOUT(captionSourceOf(source)->isShown(), kFrameWaitMs);
}

QImage TestCaptionSource::show(const QString &text)
{
	++lastClipId;
	manager->onCaption(kSpanish, text, 0.0, lastClipId);
	manager->onClipStarted(kSpanish, lastClipId);
	waitShown(spanishSource());
	return renderSource(spanishSource());
}

void TestCaptionSource::missingBrowserIsReportedOnceAndNativeSourcesAreMade()
{
	manager.reset();
	LogCapture log;

	manager = std::make_unique<CaptionManager>();
	manager->setLanguages({kGerman, kSpanish}, kNames);

	QVERIFY(!manager->browserSourceAvailable());
	QCOMPARE(log.count(kNoBrowser), 1);
	for (const QString &name : {kGermanSource, kSpanishSource}) {
		OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData());
		QVERIFY2(source, qPrintable(name));
		QCOMPARE(obs_source_get_id(source), CaptionSource::kTypeId);
		QCOMPARE(obs_source_get_width(source), uint32_t(kWidth));
		QCOMPARE(obs_source_get_height(source), uint32_t(sourceHeight()));
		OBSDataAutoRelease settings = obs_source_get_settings(source);
		QVERIFY(!obs_data_has_user_value(settings, "css"));
		QVERIFY(!obs_data_has_user_value(settings, "local_file"));
	}
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: created source '%1'").arg(kGermanSource)));
	// No page is written for a source that does not load one.
	QVERIFY(!QFile::exists(manager->getBrowserHtmlPath(kGerman)));
}

void TestCaptionSource::controllerReportsTheMissingBrowser()
{
	PluginParts parts;
	QVERIFY(!CaptionManager::hostHasBrowserSource());
	LogCapture log;
	parts.initialize();
	QVERIFY(!parts.sources()->browserSourceAvailable());
	QCOMPARE(log.count(kNoBrowser), 1);
	parts.shutdown();
}

void TestCaptionSource::placeholderOfTheMissingBrowserIsMigrated()
{
	// A scene collection saved with a browser source that this host lacks.
	OBSSourceAutoRelease placeholder =
		obs_source_create("browser_source", kGermanSource.toUtf8().constData(), nullptr, nullptr);
	QVERIFY(placeholder);
	HostScene scene{"Saved scene"};
	QVERIFY(obs_scene_add(scene, placeholder));
	LogCapture log;

	manager->setLanguages({kGerman, kSpanish}, kNames);

	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: migrating source '%1' from browser_source "
					    "to parlanta_caption_source")
				     .arg(kGermanSource)));
	obs_source_t *source = manager->captionStates().value(kGerman).source;
	QVERIFY(source);
	QVERIFY(source != placeholder.Get());
	QCOMPARE(obs_source_get_id(source), CaptionSource::kTypeId);
	QVERIFY(QString::fromUtf8(obs_source_get_name(source)).startsWith(kGermanSource));
	obs_sceneitem_remove(obs_scene_find_source(scene, kGermanSource.toUtf8().constData()));
}

void TestCaptionSource::reattachedNativeSourceKeepsItsSize()
{
	OBSDataAutoRelease userSettings = obs_data_create();
	obs_data_set_int(userSettings, "width", 800);
	obs_data_set_int(userSettings, "height", 100);
	OBSSourceAutoRelease existing =
		obs_source_create(CaptionSource::kTypeId, kGermanSource.toUtf8().constData(), userSettings, nullptr);
	LogCapture log;

	manager->setLanguages({kGerman, kSpanish}, kNames);
	manager->onCaption(kGerman, QStringLiteral("Hallo"), 0.0, 1);

	QCOMPARE(manager->captionStates().value(kGerman).source, existing.Get());
	QVERIFY(log.contains(
		QStringLiteral("[parlanta-obs] CaptionManager: reattached to existing source '%1'").arg(kGermanSource)));
	OBSDataAutoRelease settings = obs_source_get_settings(existing);
	QCOMPARE(obs_data_get_int(settings, "width"), 800);
	QCOMPARE(obs_data_get_int(settings, "height"), 100);
	QCOMPARE(CaptionLook::fromSettings(settings).text, QStringLiteral("Hallo"));
}

void TestCaptionSource::lookTravelsThroughTheSettings()
{
	manager->setStyle({QStringLiteral("right"), QColor(1, 2, 3, 4), QColor(5, 6, 7, 8), 85,
			   QFont(QStringLiteral("Serif Face"), 30, 700)});
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);

	OBSDataAutoRelease settings = obs_source_get_settings(spanishSource());
	const CaptionLook look = CaptionLook::fromSettings(settings);
	QCOMPARE(look.text, QStringLiteral("Hola"));
	QCOMPARE(look.alignment, QStringLiteral("right"));
	QCOMPARE(look.textColor, QColor(1, 2, 3, 4));
	QCOMPARE(look.bgColor, QColor(5, 6, 7, 8));
	QCOMPARE(look.opacity, 85);
	QCOMPARE(look.font.family(), QStringLiteral("Serif Face"));
	QCOMPARE(look.fontPixelSize(), 30);
	QCOMPARE(look.font.weight(), 700);
}

void TestCaptionSource::captionSitsAtTheBottomAsAligned_data()
{
	QTest::addColumn<QString>("alignment");
	QTest::newRow("left") << QStringLiteral("left");
	QTest::newRow("center") << QStringLiteral("center");
	QTest::newRow("right") << QStringLiteral("right");
}

void TestCaptionSource::captionSitsAtTheBottomAsAligned()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	QFETCH(QString, alignment);
	setStyle(alignment);

	const QImage image = show(QStringLiteral("Hola mundo"));

	QCOMPARE(image.size(), QSize(kWidth, sourceHeight()));
	const Box box = drawnBox(image);
	// One line of text, not the whole area.
	verifyOneLineBoxAtBottom(image, box, alignment, kBoxColor);
	if (QTest::currentTestFailed())
		return;
	// The box's colour inside its padding; its corners are rounded off.
	QCOMPARE(QColor(image.pixel(box.left + 2, box.top + box.height() / 2)), kBoxColor);
	QCOMPARE(qAlpha(image.pixel(box.left, box.bottom)), 0);
	QCOMPARE(QColor(image.pixel(box.left + 8, box.bottom)), kBoxColor);
	// The text in its colour, with the black outline around it.
	QVERIFY(countPixels(image, isTextBlue) > 200);
	QVERIFY(countPixels(image, [](QRgb p) { return qAlpha(p) == 255 && qRed(p) < 30 && qBlue(p) < 30; }) > 200);
	QCOMPARE(textLines(image), 1);
}

// Blanked as the caption of a speech clip is, once the clip has ended.
void TestCaptionSource::clearedCaptionDrawsNothing()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	QVERIFY(!drawnBox(show(QStringLiteral("Hola"))).isEmpty());

	manager->onClipEnded(kSpanish, lastClipId);
	QTRY_VERIFY_WITH_TIMEOUT(CaptionHost::lookOf(*manager, kSpanish).text.isEmpty(), 4000);
	waitShown(spanishSource());

	const QImage image = renderSource(spanishSource());
	QCOMPARE(image.size(), QSize(kWidth, sourceHeight()));
	QVERIFY(drawnBox(image).isEmpty());
}

void TestCaptionSource::twoLanguagesAreDrawnInTwoBoxesThatDoNotOverlap()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	manager->setLanguages({kSpanish, kGerman}, kNames);
	HostScene scene{"Two caption languages"};
	manager->placeInScene(scene);
	manager->onCaption(kSpanish, QStringLiteral("Hola mundo"), 0.0, 1);
	manager->onCaption(kGerman, QStringLiteral("Hallo Welt"), 0.0, 2);
	waitTicks(2);

	const QImage image = renderSource(obs_scene_get_source(scene));

	obs_video_info ovi = {};
	QVERIFY(obs_get_video_info(&ovi));
	QCOMPARE(image.size(), QSize(int(ovi.base_width), int(ovi.base_height)));
	const QList<Box> boxes = CaptionPixels::drawnBoxesStacked(image);
	QCOMPARE(boxes.size(), 2);
	// Each a one-line box, centred, with the lower one at the bottom margin
	// and a gap of at least 10 pixels between them.
	for (const Box &box : boxes) {
		QVERIFY2(box.height() < 100, qPrintable(QString::number(box.height())));
		QVERIFY(std::abs((box.left + box.right) / 2 - image.width() / 2) <= 2);
	}
	QVERIFY2(boxes[1].top - boxes[0].bottom > 10, qPrintable(QString::number(boxes[1].top - boxes[0].bottom)));
	QCOMPARE(boxes[1].bottom, image.height() - 60 - 1);
	obs_sceneitem_remove(obs_scene_find_source(scene, kSpanishSource.toUtf8().constData()));
	obs_sceneitem_remove(obs_scene_find_source(scene, kGermanSource.toUtf8().constData()));
}

void TestCaptionSource::longTextWrapsOntoLinesInsideTheBox()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	manager->setStyle(testStyle(QStringLiteral("center"), 100, 3));
	const QString text =
		QStringLiteral("This caption is long enough not to fit on one line of the box, so it wraps "
			       "at word boundaries onto a second and a third line, all of it inside the box");

	const QImage image = show(text);

	const Box box = drawnBox(image);
	QCOMPARE(box.bottom, sourceHeight(3) - 1);
	// As wide as its lines may be, and tall enough for three lines.
	const int wrap = CaptionLines::wrapWidth(testStyle(QStringLiteral("center")), kWidth);
	QVERIFY2(std::abs(box.width() - (wrap + 2 * CaptionLines::kPadding)) <= 1,
		 qPrintable(QString::number(box.width())));
	QVERIFY2(box.height() > 3 * 40, qPrintable(QString::number(box.height())));
	QCOMPARE(textLines(image), 3);
	// No text in the box's padding on either side.
	for (int y = box.top; y <= box.bottom; ++y) {
		for (int x : {box.left, box.left + 1, box.left + 2, box.right - 2, box.right - 1, box.right})
			QVERIFY(!isTextBlue(image.pixel(x, y)));
	}
}

void TestCaptionSource::opacityFadesTheWholeBox()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	setStyle(QStringLiteral("center"), 50);

	const QImage image = show(QStringLiteral("Hola"));

	const Box box = drawnBox(image);
	QVERIFY(!box.isEmpty());
	const QRgb background = image.pixel(box.left + box.width() / 2, box.top + 2);
	QVERIFY2(qAbs(qAlpha(background) - 128) <= 3, qPrintable(QString::number(qAlpha(background))));
	QCOMPARE(countPixels(image, [](QRgb p) { return qAlpha(p) > 140; }), 0);
}

void TestCaptionSource::awkwardTextIsDrawn_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("drawnAs");
	QTest::addColumn<int>("lines");

	const QString mixed = QStringLiteral("She said \"no\" 'twice' \\ {x}; y\nnext line");
	QTest::newRow("quotes, reverse solidus, braces, semicolon, line feed") << mixed << mixed << 2;
	QTest::newRow("reverse solidus before hex digits")
		<< QStringLiteral("\\41\\A \\") << QStringLiteral("\\41\\A \\") << 1;
	QTest::newRow("carriage return") << QStringLiteral("first\rsecond") << QStringLiteral("first\nsecond") << 2;
	QTest::newRow("form feed") << QStringLiteral("first\fsecond") << QStringLiteral("first\nsecond") << 2;
	QTest::newRow("CRLF") << QStringLiteral("first\r\nsecond") << QStringLiteral("first\nsecond") << 2;
	const QString breakOut = QStringLiteral("\"; } body { background: lime; } #caption-text::after { content: \"x");
	// Longer than the 42 characters of a line.
	QTest::newRow("rule break-out") << breakOut << breakOut << 2;
}

void TestCaptionSource::awkwardTextIsDrawn()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	QFETCH(QString, text);
	QFETCH(QString, drawnAs);
	QFETCH(int, lines);

	const QImage image = show(text);
	const QImage reference = show(drawnAs);

	const Box box = drawnBox(image);
	QVERIFY(!box.isEmpty());
	QCOMPARE(box.bottom, sourceHeight() - 1);
	QCOMPARE(textLines(image), lines);
	QVERIFY(image == reference);
}

void TestCaptionSource::textIsCutAfterItsFirst500CodeUnits()
{
	QString text;
	while (text.size() < 600)
		text += QStringLiteral("ab ");
	const CaptionStyle style = testStyle(QStringLiteral("center"));

	// The last page ends with the last 'b' kept.
	QCOMPARE(CaptionLines::pages(text, style, kWidth), CaptionLines::pages(text.left(500), style, kWidth));
	QVERIFY(CaptionLines::pages(text, style, kWidth) != CaptionLines::pages(text.left(499), style, kWidth));
}

// The texture is kept from one caption to the next: a short caption after a
// long one shows no trace of the long one.
void TestCaptionSource::frameShowsOnlyTheLatestCaption()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	const QString shortText = QStringLiteral("Hola mundo");
	const QImage alone = show(shortText);
	QCOMPARE(drawnBox(show(QStringLiteral("Hola mundo ").repeated(40))).height(), sourceHeight());

	const QImage after = show(shortText);

	QVERIFY(after == alone);
}

void TestCaptionSource::painterKeepsNothingOfTheCaptionBefore_data()
{
	QTest::addColumn<QString>("before");
	QTest::addColumn<QString>("alignmentBefore");
	QTest::addColumn<QSize>("sizeBefore");
	QTest::addColumn<QString>("after");

	const QString longText = QStringLiteral("Hola mundo ").repeated(40);
	const QSize area(kWidth, sourceHeight());
	QTest::newRow("long, then short") << longText << QStringLiteral("center") << area << QStringLiteral("Hola");
	QTest::newRow("short, then long") << QStringLiteral("Hola") << QStringLiteral("center") << area << longText;
	QTest::newRow("at the right, then centred")
		<< QStringLiteral("Hola mundo") << QStringLiteral("right") << area << QStringLiteral("Hola");
	QTest::newRow("another area")
		<< longText << QStringLiteral("left") << QSize(801, 333) << QStringLiteral("Hola\nmundo");
}

// The painter keeps its images from one caption to the next; each caption
// still comes out as a painter of its own draws it, and an image still held
// from before stays as it was.
void TestCaptionSource::painterKeepsNothingOfTheCaptionBefore()
{
	QFETCH(QString, before);
	QFETCH(QString, alignmentBefore);
	QFETCH(QSize, sizeBefore);
	QFETCH(QString, after);
	CaptionLook look = CaptionHost::lookOf(*manager, kSpanish);
	CaptionLook first = look;
	first.text = before;
	first.alignment = alignmentBefore;
	look.text = after;
	const QSize area(kWidth, sourceHeight());

	CaptionPainter painter;
	const QImage held = painter.paint(first, sizeBefore).image;
	const QImage second = painter.paint(look, area).image;

	QVERIFY(second == CaptionPainter().paint(look, area).image);
	QVERIFY(held == CaptionPainter().paint(first, sizeBefore).image);
}

// A source released while the painting thread works for it, as when a
// language is removed in the middle of a caption stream.
void TestCaptionSource::sourceGoesWhileItsCaptionsArePainted()
{
	constexpr int kSources = 8;
	constexpr int kChanges = 4;
	CaptionLook look = CaptionHost::lookOf(*manager, kSpanish);
	for (int i = 0; i < kSources; ++i) {
		OBSDataAutoRelease settings = obs_data_create();
		look.text = QStringLiteral("Hola mundo ").repeated(40);
		look.writeTo(settings);
		OBSSourceAutoRelease source = obs_source_create_private(CaptionSource::kTypeId, "painted", settings);
		QVERIFY(source);
		CaptionSource *caption = captionSourceOf(source);
		for (int change = 0; change < kChanges; ++change) {
			look.text = QStringLiteral("Hola %1 ").arg(change).repeated(60);
			look.writeTo(settings);
			caption->update(settings);
		}
	}
}

void TestCaptionSource::longCaptionIsShownInPagesOfAtMostTwoLines_data()
{
	QTest::addColumn<uint32_t>("canvasWidth");
	QTest::addColumn<uint32_t>("canvasHeight");
	QTest::newRow("1080p") << 1920u << 1080u;
	QTest::newRow("720p") << 1280u << 720u;
}

// A caption of about 190 characters: never more than two lines on the
// program, its pages one after another within its display time.
void TestCaptionSource::longCaptionIsShownInPagesOfAtMostTwoLines()
{
	QFETCH(uint32_t, canvasWidth);
	QFETCH(uint32_t, canvasHeight);
	if (!ObsFixture::hasVideo() || !ObsFixture::resetVideo(canvasWidth, canvasHeight))
		QSKIP("this display offers no OpenGL for the host's video");
	HostScene scene{"Paged caption"};
	manager->placeInScene(scene);
	const QStringList pages = CaptionLines::pages(kLongCaption, testStyle(QStringLiteral("center")), kWidth);
	QVERIFY2(pages.size() >= 3, qPrintable(pages.join(QLatin1Char('|'))));
	constexpr double kDurationSec = 6.0; // shown for 6.5 s

	QElapsedTimer clock;
	clock.start();
	manager->onCaption(kSpanish, kLongCaption, kDurationSec, 1);
	QList<QImage> seen;
	QList<qint64> changedAt;
	while (clock.elapsed() < 6300) {
		waitTicks(2);
		const QImage frame = renderSource(obs_scene_get_source(scene));
		QVERIFY2(textLines(frame) <= 2, qPrintable(QString::number(textLines(frame))));
		if (!drawnBox(frame).isEmpty() && (seen.isEmpty() || frame != seen.last())) {
			seen << frame;
			changedAt << clock.elapsed();
		}
		QTest::qWait(100);
	}

	// Every page in turn, the last one before the display time is out (the
	// frames are looked at a few times a second).
	QCOMPARE(seen.size(), pages.size());
	keepScreenshot(seen.first(), QStringLiteral("paged-caption-%1-first").arg(canvasHeight));
	for (qsizetype i = 0; i + 1 < seen.size(); ++i)
		QCOMPARE(textLines(seen[i]), 2);
	QString times;
	for (qint64 at : std::as_const(changedAt))
		times += QString::number(at) + QLatin1Char(' ');
	QVERIFY2(changedAt.last() < 6500, qPrintable(times + pages.join(QLatin1Char('|'))));
	obs_sceneitem_remove(obs_scene_find_source(scene, kSpanishSource.toUtf8().constData()));
}

// The words being recognised show as they come, never more than the set
// lines (the newest at the bottom), and the caption replaces them.
void TestCaptionSource::wordsWhileSpeakingRollUpUntilTheCaptionReplacesThem()
{
	const auto shownText = [this] {
		OBSDataAutoRelease settings = obs_source_get_settings(spanishSource());
		return CaptionLook::fromSettings(settings).text;
	};
	QSignalSpy shown(manager.get(), &CaptionManager::captionShown);

	manager->onWordsWhileSpeaking(kSpanish, QStringLiteral("Cuando empezó"));
	QCOMPARE(shownText(), QStringLiteral("Cuando empezó"));
	manager->onWordsWhileSpeaking(kSpanish, kLongCaption);
	const QString rolled = shownText();
	QCOMPARE(rolled.count(QLatin1Char('\n')), 1);
	QVERIFY2(kLongCaption.endsWith(QString(rolled).replace(QLatin1Char('\n'), QLatin1Char(' '))),
		 qPrintable(rolled));
	if (ObsFixture::hasVideo()) {
		waitShown(spanishSource());
		QCOMPARE(textLines(renderSource(spanishSource())), 2);
	}
	// Words while speaking are no caption: nothing reports them to the closed captions or the files.
	QVERIFY(shown.isEmpty());

	manager->onCaption(kSpanish, QStringLiteral("Hola a todos"), 0.0, 1);
	QCOMPARE(shownText(), QStringLiteral("Hola a todos"));
	QCOMPARE(shown.size(), 1);
}

// German in its own font size and colours beside Spanish in the common look,
// on one render of the scene; the stack makes room for the larger box.
void TestCaptionSource::languageWithALookOfItsOwnIsDrawnInIt()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	const QColor green(0, 255, 0);
	const QColor yellow(255, 255, 0);
	manager->setLanguages({kSpanish, kGerman}, kNames);
	manager->setLanguageLooks({{kGerman, {QFont(QStringLiteral("DejaVu Sans"), 60, 600), green, yellow}}});
	HostScene scene{"A look per language"};
	manager->placeInScene(scene);
	manager->onCaption(kSpanish, QStringLiteral("Hola a todos"), 0.0, 1);
	manager->onCaption(kGerman, QStringLiteral("Hallo zusammen"), 0.0, 2);
	waitShown(manager->captionStates().value(kSpanish).source);
	waitShown(manager->captionStates().value(kGerman).source);

	const QImage image = renderSource(obs_scene_get_source(scene));

	keepScreenshot(image, QStringLiteral("look-per-language"));
	const QList<Box> boxes = CaptionPixels::drawnBoxesStacked(image);
	QCOMPARE(boxes.size(), 2);
	// German comes first in the catalogue: at the bottom, below Spanish.
	const QImage spanish = image.copy(boxes[0].left, boxes[0].top, boxes[0].width(), boxes[0].height());
	const QImage german = image.copy(boxes[1].left, boxes[1].top, boxes[1].width(), boxes[1].height());
	const auto isGreen = [](QRgb p) {
		return qAlpha(p) == 255 && qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60;
	};
	const auto isYellow = [](QRgb p) { return qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) < 60; };
	QVERIFY(countPixels(german, isGreen) > 200);
	QVERIFY(countPixels(german, isYellow) > 200);
	QCOMPARE(countPixels(german, isTextBlue), 0);
	QVERIFY(countPixels(spanish, isTextBlue) > 200);
	QCOMPARE(countPixels(spanish, isGreen), 0);
	QVERIFY2(boxes[1].height() > boxes[0].height() * 4 / 3, qPrintable(QString::number(boxes[1].height())));
	for (const QString &name : {kSpanishSource, kGermanSource})
		obs_sceneitem_remove(obs_scene_find_source(scene, name.toUtf8().constData()));
}

// Two languages at two lines each: the boxes step by two lines, so the two
// full boxes stand apart, both in the lower half of the picture.
void TestCaptionSource::twoLanguagesOfTwoLinesStackApart()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	manager->setLanguages({kSpanish, kGerman}, kNames);
	HostScene scene{"Two languages, two lines"};
	manager->placeInScene(scene);
	const QString spanish = QStringLiteral("Cuando empezó el directo aún estábamos montando la segunda cámara");
	const QString german = QStringLiteral("Als der Stream anfing, bauten wir noch die zweite Kamera auf");
	// Each is brought up at once by its speech clip, also over a caption shown before.
	int clipId = 0;
	const auto showBoth = [&] {
		for (const auto &[code, text] : {std::pair{kSpanish, spanish}, std::pair{kGerman, german}}) {
			manager->onCaption(code, text, 0.0, ++clipId);
			manager->onClipStarted(code, clipId);
		}
		waitShown(manager->captionStates().value(kSpanish).source);
		waitShown(manager->captionStates().value(kGerman).source);
		return renderSource(obs_scene_get_source(scene));
	};

	const QImage image = showBoth();

	const QList<Box> boxes = CaptionPixels::drawnBoxesStacked(image);
	QCOMPARE(boxes.size(), 2);
	for (const Box &box : boxes)
		QCOMPARE(textLines(image.copy(box.left, box.top, box.width(), box.height())), 2);
	QVERIFY(boxes[0].bottom < boxes[1].top);
	QVERIFY2(boxes[0].top > image.height() / 2, qPrintable(QString::number(boxes[0].top)));

	// The same in the look a new streamer starts with, over a dark picture, for a person to look at.
	if (qEnvironmentVariableIsEmpty("PARLANTA_SCREENSHOTS"))
		return;
	CaptionStyle initial;
	initial.font = QFont(QStringLiteral("DejaVu Sans"), 40, 600);
	initial.bgColor = QColor(0, 0, 0, 140);
	manager->setStyle(initial);
	QImage picture(image.size(), QImage::Format_ARGB32_Premultiplied);
	QPainter painter(&picture);
	QLinearGradient backdrop(0, 0, 0, picture.height());
	backdrop.setColorAt(0, QColor(40, 60, 90));
	backdrop.setColorAt(1, QColor(20, 25, 35));
	painter.fillRect(picture.rect(), backdrop);
	painter.drawImage(0, 0, showBoth());
	painter.end();
	keepScreenshot(picture, QStringLiteral("two-languages-two-lines"));
}

void TestCaptionSource::fourOneLineLanguagesFitInTheLowerThird_data()
{
	QTest::addColumn<uint32_t>("canvasWidth");
	QTest::addColumn<uint32_t>("canvasHeight");
	QTest::newRow("1080p") << 1920u << 1080u;
	QTest::newRow("720p") << 1280u << 720u;
}

// Each box takes the room of its lines: four languages set to one line
// stack within the bottom third of the picture.
void TestCaptionSource::fourOneLineLanguagesFitInTheLowerThird()
{
	QFETCH(uint32_t, canvasWidth);
	QFETCH(uint32_t, canvasHeight);
	if (!ObsFixture::hasVideo() || !ObsFixture::resetVideo(canvasWidth, canvasHeight))
		QSKIP("this display offers no OpenGL for the host's video");
	const QStringList languages = {kSpanish, kGerman, QStringLiteral("fr"), QStringLiteral("it")};
	manager->setLanguages(languages, kNames);
	manager->setStyle(testStyle(QStringLiteral("center"), 100, 1));
	HostScene scene{"Four caption languages"};
	manager->placeInScene(scene);
	const QStringList texts = {QStringLiteral("Hola a todos"), QStringLiteral("Hallo zusammen"),
				   QStringLiteral("Bonjour à tous"), QStringLiteral("Ciao a tutti")};
	for (qsizetype i = 0; i < languages.size(); ++i)
		manager->onCaption(languages[i], texts[i], 0.0, int(i + 1));
	for (const QString &code : languages)
		waitShown(manager->captionStates().value(code).source);

	const QImage image = renderSource(obs_scene_get_source(scene));

	keepScreenshot(image, QStringLiteral("four-languages-%1").arg(canvasHeight));
	QCOMPARE(image.size(), QSize(int(canvasWidth), int(canvasHeight)));
	const QList<Box> boxes = CaptionPixels::drawnBoxesStacked(image);
	QCOMPARE(boxes.size(), 4);
	const int lowerThird = int(canvasHeight) * 2 / 3;
	QVERIFY2(boxes.first().top >= lowerThird, qPrintable(QString::number(boxes.first().top)));
	for (const Box &box : boxes)
		QCOMPARE(textLines(image.copy(box.left, box.top, box.width(), box.height())), 1);
	for (const QString &code : languages) {
		const QByteArray name = manager->captionStates().value(code).sourceName.toUtf8();
		obs_sceneitem_remove(obs_scene_find_source(scene, name.constData()));
	}
}

QTEST_MAIN(TestCaptionSource)
#include "tst_caption_source.moc"
