// SPDX-License-Identifier: GPL-2.0-or-later
// Captions in a host without a browser source (as this test process is): the
// manager says so once, makes the plug-in's own caption source instead and
// migrates a placeholder left by a missing browser source; the frames that
// source renders on the GPU are read back and checked as pixels.
#include <functional>
#include <memory>

#include <QTemporaryDir>
#include <QtTest>

#include <obs.hpp>

#include "caption_host.h"
#include "caption_pixels.h"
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
const QMap<QString, QString> kNames = {{"es", "Spanish"}, {"de", "German"}};
const QString kNoBrowser = QStringLiteral("[parlanta-obs] CaptionManager: browser source not available in this OBS; "
					  "captions are drawn by the plug-in's own caption source");
constexpr int kWidth = 1536; // 80 % of the fixture's 1920 pixel canvas
constexpr int kHeight = 240;
constexpr int kFrameWaitMs = 5000;

const QColor kBoxColor(255, 0, 0);
const QColor kTextColor(0, 0, 255);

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

private:
	void setStyle(const QString &alignment, int opacity = 100);
	obs_source_t *spanishSource() const;
	// Shows the text and waits for the host to have drawn it.
	QImage show(const QString &text);
	void waitTicks(int ticks);
	// Waits for the host to have applied the source's latest settings, and
	// for the source to have painted them into its texture.
	void waitShown(obs_source_t *source);

	QTemporaryDir home;
	QTemporaryDir tempFolder;
	std::unique_ptr<CaptionManager> manager;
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
	manager->abandonAll();
	manager.reset();
	QTRY_VERIFY(!CaptionHost::exists(kSpanishSource));
	QTRY_VERIFY(!CaptionHost::exists(kGermanSource));
}

void TestCaptionSource::setStyle(const QString &alignment, int opacity)
{
	manager->setStyle({alignment, kTextColor, kBoxColor, opacity, QFont(QStringLiteral("DejaVu Sans"), 40, 600)});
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
	manager->onCaption(kSpanish, text, 0.0, 1, false);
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
		QCOMPARE(obs_source_get_height(source), uint32_t(kHeight));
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
	manager->onCaption(kGerman, QStringLiteral("Hallo"), 0.0, 1, false);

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
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1, false);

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

	QCOMPARE(image.size(), QSize(kWidth, kHeight));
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

void TestCaptionSource::clearedCaptionDrawsNothing()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	QVERIFY(!drawnBox(show(QStringLiteral("Hola"))).isEmpty());

	manager->onCaptionCleared(kSpanish);
	waitShown(spanishSource());

	const QImage image = renderSource(spanishSource());
	QCOMPARE(image.size(), QSize(kWidth, kHeight));
	QVERIFY(drawnBox(image).isEmpty());
}

void TestCaptionSource::twoLanguagesAreDrawnInTwoBoxesThatDoNotOverlap()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	manager->setLanguages({kSpanish, kGerman}, kNames);
	HostScene scene{"Two caption languages"};
	manager->placeInScene(scene);
	manager->onCaption(kSpanish, QStringLiteral("Hola mundo"), 0.0, 1, false);
	manager->onCaption(kGerman, QStringLiteral("Hallo Welt"), 0.0, 2, false);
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
	const QString text = QStringLiteral(
		"This caption is far too long to fit on one line of the box, so it wraps "
		"at word boundaries onto a second line and then onto a third line, all of it inside the box");

	const QImage image = show(text);

	const Box box = drawnBox(image);
	QCOMPARE(box.bottom, kHeight - 1);
	// As wide as the area, and tall enough for three lines.
	QCOMPARE(box.left, 0);
	QCOMPARE(box.right, kWidth - 1);
	QVERIFY2(box.height() > 3 * 40, qPrintable(QString::number(box.height())));
	QCOMPARE(textLines(image), 3);
	// No text in the box's padding on either side.
	for (int y = box.top; y <= box.bottom; ++y) {
		for (int x : {0, 1, 2, kWidth - 3, kWidth - 2, kWidth - 1})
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
	QTest::newRow("rule break-out") << breakOut << breakOut << 1;
}

void TestCaptionSource::awkwardTextIsDrawn()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	QFETCH(QString, text);
	QFETCH(QString, drawnAs);
	QFETCH(int, lines);

	const QImage image = show(text);
	manager->onCaptionCleared(kSpanish);
	const QImage reference = show(drawnAs);

	const Box box = drawnBox(image);
	QVERIFY(!box.isEmpty());
	QCOMPARE(box.bottom, kHeight - 1);
	QCOMPARE(textLines(image), lines);
	QVERIFY(image == reference);
}

void TestCaptionSource::textIsCutAfterItsFirst500CodeUnits()
{
	QString text;
	while (text.size() < 600)
		text += QStringLiteral("ab ");
	CaptionLook look = manager->captionLook(kSpanish);
	CaptionPainter painter;
	const auto paint = [&look, &painter](const QString &shown) {
		look.text = shown;
		return painter.paint(look, QSize(kWidth, kHeight)).image;
	};

	// The box shows the end of the text at its bottom: the last 'b' kept shows there.
	QVERIFY(paint(text) == paint(text.left(500)));
	QVERIFY(paint(text) != paint(text.left(499)));
}

// The texture is kept from one caption to the next: a short caption after a
// long one shows no trace of the long one.
void TestCaptionSource::frameShowsOnlyTheLatestCaption()
{
	if (!ObsFixture::hasVideo())
		QSKIP("this display offers no OpenGL for the host's video");
	const QString shortText = QStringLiteral("Hola mundo");
	const QImage alone = show(shortText);
	manager->onCaptionCleared(kSpanish);
	QCOMPARE(drawnBox(show(QStringLiteral("Hola mundo ").repeated(40))).height(), kHeight);
	manager->onCaptionCleared(kSpanish);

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
	const QSize area(kWidth, kHeight);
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
	CaptionLook look = manager->captionLook(kSpanish);
	CaptionLook first = look;
	first.text = before;
	first.alignment = alignmentBefore;
	look.text = after;
	const QSize area(kWidth, kHeight);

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
	CaptionLook look = manager->captionLook(kSpanish);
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

QTEST_MAIN(TestCaptionSource)
#include "tst_caption_source.moc"
