// SPDX-License-Identifier: GPL-2.0-or-later
// Caption sources in real libobs: made with the canvas-derived size and a
// blank sheet, re-attached, migrated from another type, placed at the bottom
// centre of a scene, updated, released and, at shutdown, removed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <obs.hpp>

#include "caption_host.h"
#include "captions/caption_lines.h"
#include "captions/caption_manager.h"
#include "support/host_scene.h"
#include "support/libobs_compat.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/stand_in_source.h"

namespace {

const QString kSpanish = QStringLiteral("es");
const QString kSpanishSource = QStringLiteral("Parlanta Captions — Spanish");
const QString kGerman = QStringLiteral("de");
const QString kGermanSource = QStringLiteral("Parlanta Captions — German");
const QString kFrench = QStringLiteral("fr");
const QString kFrenchSource = QStringLiteral("Parlanta Captions — French");
const QMap<QString, QString> kNames = {{"es", "Spanish"}, {"de", "German"}, {"fr", "French"}};
const QString kHiddenRule = QStringLiteral(" #caption-text { display: none; }");
constexpr const char *kTextTypeId = "parlanta_test_text";
const QString kNoCurrentScene = QStringLiteral("Tried to call obs_frontend_get_current_scene with no callbacks!");

struct Position {
	float x;
	float y;
};

Position positionOf(obs_sceneitem_t *item)
{
	vec2 pos;
	obs_sceneitem_get_pos(item, &pos);
	return {pos.x, pos.y};
}

// How much caption sources are scaled on the canvas the host has now: they
// are made for a 1080p one.
float canvasScale()
{
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	return ovi.base_height ? float(ovi.base_height) / 1080.0f : 1.0f;
}

// 60 pixels of a 1080p canvas, on whole pixels.
float margin()
{
	return std::round(60 * canvasScale());
}

// Where a caption box's bottom centre goes on the canvas the host has now.
Position bottomCentre()
{
	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	return {ovi.base_width ? float(ovi.base_width) / 2 : 960.0f,
		ovi.base_height ? float(ovi.base_height) - margin() : 1020.0f};
}

// The height of a box of the default two lines (the stand-in's size is
// unknown, so the one it was made with).
int boxHeight()
{
	return CaptionLines::boxHeight(CaptionStyle());
}

// Each box with a 6 pixel gap, scaled with the canvas, on whole pixels.
float stackStep()
{
	return std::round(float(boxHeight() + 6) * canvasScale());
}

obs_sceneitem_t *itemOf(obs_scene_t *scene, const QString &name)
{
	return obs_scene_find_source(scene, name.toUtf8().constData());
}

int itemCount(obs_scene_t *scene)
{
	int items = 0;
	auto countItem = [](obs_scene_t *, obs_sceneitem_t *, void *count) {
		++*static_cast<int *>(count);
		return true;
	};
	obs_scene_enum_items(scene, countItem, &items);
	return items;
}

obs_source_t *makeSource(const char *id, const QString &name, obs_data_t *settings = nullptr)
{
	return obs_source_create(id, name.toUtf8().constData(), settings, nullptr);
}

}

class TestCaptionManagerSources : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	// Runs first: it needs a host whose video has not been started.
	void newSourceWithoutVideoSettingsHasFallbackSizeAndBlankSheet();
	void placementWaitsHalfASecondAndNeedsACurrentScene();
	void placementIsDroppedWithTheManager();
	void newSourceSizeAndPlacementFollowTheCanvas_data();
	void newSourceSizeAndPlacementFollowTheCanvas();
	void eachSceneGetsTheSameSourceOnce();
	void itemTheUserTookOutStaysOut();
	void sourceTheHostRemovedIsMadeAgainAndPlaced();
	void itemTheUserPlacedKeepsItsPlace_data();
	void itemTheUserPlacedKeepsItsPlace();
	void languagesStackUpwardsInTheCatalogueOrder();
	void stackStandsWhereThePositionSays_data();
	void stackStandsWhereThePositionSays();
	void languagePlacedApartStandsThereAlone();
	void stackFollowsLanguagesComingAndGoing();
	void placementBesideARemoteSceneUpdateDoesNotDeadlock();
	void reattachedSourceKeepsItsSizeAndGetsPageAndSheet();
	void sourceOfAnotherTypeIsMigrated();
	void shownTextReachesOnlyTheSheet();
	void setStyleRestylesEverySourceKeepingItsText();
	void droppedLanguageLeavesItsSourceInTheScene();
	void abandonAllRemovesEveryCaptionSourceFromTheHost();
	void captionIsWrittenIntoTheChosenTextSource();

private:
	QTemporaryDir tempFolder;
	std::unique_ptr<CaptionManager> manager;
	std::optional<HostScene> testScene;
	obs_scene_t *scene = nullptr;
};

void TestCaptionManagerSources::initTestCase()
{
	QVERIFY(CaptionHost::startBrowserHost(tempFolder));
	// The host's text sources are modules this process does not load; a
	// source's settings are kept by the host whatever its type.
	StandInSource::registerType(kTextTypeId, OBS_SOURCE_VIDEO);
}

void TestCaptionManagerSources::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestCaptionManagerSources::init()
{
	manager = std::make_unique<CaptionManager>();
	testScene.emplace("Caption test scene");
	scene = *testScene;
	QVERIFY(scene);
}

void TestCaptionManagerSources::cleanup()
{
	manager.reset();
	obs_set_output_source(0, nullptr);
	testScene.reset();
	scene = nullptr;
	// A scene lets go of its items when the host destroys it, on a thread of its own.
	QTRY_VERIFY(!CaptionHost::exists(kSpanishSource));
	QTRY_VERIFY(!CaptionHost::exists(kGermanSource));
	QTRY_VERIFY(!CaptionHost::exists(kFrenchSource));
}

void TestCaptionManagerSources::newSourceWithoutVideoSettingsHasFallbackSizeAndBlankSheet()
{
	obs_video_info ovi = {};
	QVERIFY2(!obs_get_video_info(&ovi), "the host's video must not be started yet");
	LogCapture log;

	manager->setLanguages({kSpanish}, kNames);

	OBSSourceAutoRelease source = obs_get_source_by_name(kSpanishSource.toUtf8().constData());
	QVERIFY(source);
	QCOMPARE(obs_source_get_id(source), "browser_source");
	QCOMPARE(manager->captionStates().value(kSpanish).source, source.Get());
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	QCOMPARE(obs_data_get_int(settings, "width"), 1536);
	QCOMPARE(obs_data_get_int(settings, "height"), boxHeight());
	QVERIFY(obs_data_get_bool(settings, "is_local_file"));
	const QString page = QString::fromUtf8(obs_data_get_string(settings, "local_file"));
	QCOMPARE(page, tempFolder.filePath(QStringLiteral("parlanta_caption_ui_es.html")));
	QVERIFY(QFile::exists(page));
	const QString css = QString::fromUtf8(obs_data_get_string(settings, "css"));
	QVERIFY(css.endsWith(kHiddenRule));
	QVERIFY(!css.contains(QStringLiteral("::after")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: created source '%1'").arg(kSpanishSource)));

	// Placed in a scene, it sits at the bottom centre of the assumed 1920x1080 canvas.
	manager->placeInScene(scene);
	obs_sceneitem_t *item = obs_scene_find_source(scene, kSpanishSource.toUtf8().constData());
	QVERIFY(item);
	QCOMPARE(obs_sceneitem_get_alignment(item), uint32_t(OBS_ALIGN_BOTTOM));
	const Position placed = positionOf(item);
	obs_sceneitem_remove(item);
	if (!LibobsCompat::kItemPositionNeedsVideo) {
		QCOMPARE(placed.x, 960.0f);
		QCOMPARE(placed.y, 1020.0f);
	}
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: placed '%1' at bottom-centre (960, 1020)")
				     .arg(kSpanishSource)));
}

void TestCaptionManagerSources::placementWaitsHalfASecondAndNeedsACurrentScene()
{
	LogCapture log;
	QElapsedTimer clock;
	clock.start();

	manager->setLanguages({kSpanish}, kNames);

	// Without the host's front end there is no current scene: the placement asks for one and is skipped.
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(kNoCurrentScene), 3000);
	QVERIFY2(clock.elapsed() >= 480, qPrintable(QString::number(clock.elapsed())));
	QVERIFY(!log.contains(QStringLiteral("placed '")));
	QVERIFY(CaptionHost::exists(kSpanishSource));
}

void TestCaptionManagerSources::placementIsDroppedWithTheManager()
{
	LogCapture log;
	manager->setLanguages({kSpanish}, kNames);
	// Kept alive here, the source would be found by a stale call, which would then ask for the scene.
	OBSSourceAutoRelease source = obs_get_source_by_name(kSpanishSource.toUtf8().constData());
	QVERIFY(source);
	manager.reset();

	QTest::qWait(800);
	QVERIFY(!log.contains(kNoCurrentScene));
	source = nullptr;
}

void TestCaptionManagerSources::newSourceSizeAndPlacementFollowTheCanvas_data()
{
	QTest::addColumn<uint32_t>("canvasWidth");
	QTest::addColumn<uint32_t>("canvasHeight");
	QTest::addColumn<float>("scale");
	QTest::addColumn<float>("x");
	QTest::addColumn<float>("y");

	// Made for 1080p and scaled to the canvas, 60 pixels of 1080 above its bottom.
	QTest::newRow("1280x720") << 1280u << 720u << 720.0f / 1080.0f << 640.0f << 680.0f;
	QTest::newRow("1920x1080") << 1920u << 1080u << 1.0f << 960.0f << 1020.0f;
	QTest::newRow("1366x768") << 1366u << 768u << 768.0f / 1080.0f << 683.0f << 768.0f - 43.0f;
}

void TestCaptionManagerSources::newSourceSizeAndPlacementFollowTheCanvas()
{
	QFETCH(uint32_t, canvasWidth);
	QFETCH(uint32_t, canvasHeight);
	QFETCH(float, scale);
	QFETCH(float, x);
	QFETCH(float, y);
	if (!ObsFixture::resetVideo(canvasWidth, canvasHeight))
		QSKIP("this display offers no OpenGL for the host's video");

	manager->setLanguages({kSpanish}, kNames);

	OBSDataAutoRelease settings = CaptionHost::settingsOf(kSpanishSource);
	QVERIFY(settings);
	QCOMPARE(obs_data_get_int(settings, "width"), 1536);
	QCOMPARE(obs_data_get_int(settings, "height"), boxHeight());
	manager->placeInScene(scene);
	obs_sceneitem_t *item = obs_scene_find_source(scene, kSpanishSource.toUtf8().constData());
	QVERIFY(item);
	QCOMPARE(positionOf(item).x, x);
	QCOMPARE(positionOf(item).y, y);
	vec2 itemScale;
	obs_sceneitem_get_scale(item, &itemScale);
	QCOMPARE(itemScale.x, scale);
	QCOMPARE(itemScale.y, scale);
	obs_sceneitem_remove(item);
}

void TestCaptionManagerSources::eachSceneGetsTheSameSourceOnce()
{
	manager->setLanguages({kSpanish}, kNames);
	obs_source_t *source = manager->captionStates().value(kSpanish).source;
	HostScene second{"Second scene"};

	manager->placeInScene(scene);
	manager->placeInScene(second);
	manager->placeInScene(second);

	for (obs_scene_t *each : {scene, second.get()}) {
		obs_sceneitem_t *item = itemOf(each, kSpanishSource);
		QVERIFY(item);
		// A reference to the one source, not a copy.
		QCOMPARE(obs_sceneitem_get_source(item), source);
		QCOMPARE(positionOf(item).x, bottomCentre().x);
		QCOMPARE(positionOf(item).y, bottomCentre().y);
		QCOMPARE(itemCount(each), 1);
	}
	obs_sceneitem_remove(itemOf(second, kSpanishSource));
	obs_sceneitem_remove(itemOf(scene, kSpanishSource));
}

void TestCaptionManagerSources::itemTheUserTookOutStaysOut()
{
	manager->setLanguages({kSpanish}, kNames);
	manager->placeInScene(scene);
	obs_sceneitem_remove(itemOf(scene, kSpanishSource));

	manager->placeInScene(scene);
	QVERIFY(!itemOf(scene, kSpanishSource));

	// The scene remembers the source, not the language: another language still comes in.
	manager->setLanguages({kSpanish, kGerman}, kNames);
	manager->placeInScene(scene);
	QVERIFY(!itemOf(scene, kSpanishSource));
	obs_sceneitem_t *german = itemOf(scene, kGermanSource);
	QVERIFY(german);
	// It takes the bottom place the Spanish one left.
	QCOMPARE(positionOf(german).y, bottomCentre().y);
	obs_sceneitem_remove(german);
}

// A switch of scene collection removes every source of the old collection,
// the caption sources with them, and the new collection's scenes hold none.
void TestCaptionManagerSources::sourceTheHostRemovedIsMadeAgainAndPlaced()
{
	manager->setLanguages({kSpanish}, kNames);
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);
	manager->placeInScene(scene);
	OBSWeakSourceAutoRelease old = obs_source_get_weak_source(manager->captionStates().value(kSpanish).source);
	// The old collection's scenes go with it.
	obs_sceneitem_remove(itemOf(scene, kSpanishSource));
	obs_source_remove(manager->captionStates().value(kSpanish).source);
	HostScene newCollection{"Scene of another collection"};
	LogCapture log;

	manager->placeInScene(newCollection);

	obs_source_t *source = manager->captionStates().value(kSpanish).source;
	QVERIFY(source);
	QVERIFY(!obs_source_removed(source));
	// The old one is gone: nothing held it but the manager.
	QVERIFY(OBSSourceAutoRelease(obs_weak_source_get_source(old)) == nullptr);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: created source '%1'").arg(kSpanishSource)));
	obs_sceneitem_t *item = itemOf(newCollection, kSpanishSource);
	QVERIFY(item);
	QCOMPARE(obs_sceneitem_get_source(item), source);
	// The caption on screen goes on showing.
	QCOMPARE(CaptionHost::shownOn(kSpanishSource), QStringLiteral("Hola"));
	obs_sceneitem_remove(item);
}

void TestCaptionManagerSources::itemTheUserPlacedKeepsItsPlace_data()
{
	QTest::addColumn<bool>("addedByUser");
	QTest::addColumn<QPointF>("pos");
	QTest::addColumn<uint32_t>("alignment");
	QTest::addColumn<QPointF>("scale");
	QTest::addColumn<float>("rotation");

	const uint32_t bottom = OBS_ALIGN_BOTTOM;
	QTest::newRow("moved") << false << QPointF(100, 50) << bottom << QPointF(1, 1) << 0.0f;
	QTest::newRow("anchored elsewhere")
		<< false << QPointF(-1, -1) << uint32_t(OBS_ALIGN_TOP) << QPointF(1, 1) << 0.0f;
	QTest::newRow("scaled") << false << QPointF(-1, -1) << bottom << QPointF(0.5, 0.5) << 0.0f;
	QTest::newRow("turned") << false << QPointF(-1, -1) << bottom << QPointF(1, 1) << 90.0f;
	QTest::newRow("added and moved by the user")
		<< true << QPointF(100, 50) << uint32_t(OBS_ALIGN_LEFT | OBS_ALIGN_TOP) << QPointF(1, 1) << 0.0f;
}

void TestCaptionManagerSources::itemTheUserPlacedKeepsItsPlace()
{
	QFETCH(bool, addedByUser);
	QFETCH(QPointF, pos);
	QFETCH(uint32_t, alignment);
	QFETCH(QPointF, scale);
	QFETCH(float, rotation);
	manager->setLanguages({kSpanish}, kNames);
	obs_source_t *source = manager->captionStates().value(kSpanish).source;
	if (addedByUser)
		QVERIFY(obs_scene_add(scene, source));
	else
		manager->placeInScene(scene);
	obs_sceneitem_t *item = itemOf(scene, kSpanishSource);
	QVERIFY(item);
	vec2 userPos, userScale;
	// (-1, -1): where the plug-in put it.
	const Position ours = bottomCentre();
	vec2_set(&userPos, pos.x() < 0 ? ours.x : float(pos.x()), pos.y() < 0 ? ours.y : float(pos.y()));
	vec2_set(&userScale, float(scale.x()), float(scale.y()));
	obs_sceneitem_set_pos(item, &userPos);
	obs_sceneitem_set_alignment(item, alignment);
	obs_sceneitem_set_scale(item, &userScale);
	obs_sceneitem_set_rot(item, rotation);

	manager->placeInScene(scene);

	QCOMPARE(itemOf(scene, kSpanishSource), item);
	QCOMPARE(itemCount(scene), 1);
	QCOMPARE(positionOf(item).x, userPos.x);
	QCOMPARE(positionOf(item).y, userPos.y);
	QCOMPARE(obs_sceneitem_get_alignment(item), alignment);
	QCOMPARE(obs_sceneitem_get_rot(item), rotation);
	obs_sceneitem_remove(item);
}

// German comes before Spanish in the catalogue, French before German,
// whatever the order of their codes.
void TestCaptionManagerSources::languagesStackUpwardsInTheCatalogueOrder()
{
	manager->setLanguages({kSpanish, kGerman, kFrench}, kNames);

	manager->placeInScene(scene);

	QCOMPARE(positionOf(itemOf(scene, kFrenchSource)).y, bottomCentre().y);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y - stackStep());
	QCOMPARE(positionOf(itemOf(scene, kSpanishSource)).y, bottomCentre().y - 2 * stackStep());
	for (const QString &name : {kFrenchSource, kGermanSource, kSpanishSource}) {
		QCOMPARE(positionOf(itemOf(scene, name)).x, bottomCentre().x);
		QCOMPARE(obs_sceneitem_get_alignment(itemOf(scene, name)), uint32_t(OBS_ALIGN_BOTTOM));
		obs_sceneitem_remove(itemOf(scene, name));
	}
}

void TestCaptionManagerSources::stackStandsWhereThePositionSays_data()
{
	QTest::addColumn<QString>("position");
	QTest::addColumn<uint32_t>("anchor");
	QTest::addColumn<int>("side"); // -1 left, 0 centre, 1 right
	QTest::addColumn<bool>("atTop");
	QTest::newRow("bottom centre")
		<< QString(CaptionStyle::kBottomCentre) << uint32_t(OBS_ALIGN_BOTTOM) << 0 << false;
	QTest::newRow("top centre") << QString(CaptionStyle::kTopCentre) << uint32_t(OBS_ALIGN_TOP) << 0 << true;
	QTest::newRow("lower third, left")
		<< QString(CaptionStyle::kLowerThirdLeft) << uint32_t(OBS_ALIGN_BOTTOM | OBS_ALIGN_LEFT) << -1 << false;
	QTest::newRow("lower third, right") << QString(CaptionStyle::kLowerThirdRight)
					    << uint32_t(OBS_ALIGN_BOTTOM | OBS_ALIGN_RIGHT) << 1 << false;
}

// The stack starts 60 pixels of a 1080p canvas in from the edges it stands
// at and grows away from them; a change of position moves the plug-in's own
// placements, which were at the bottom centre before.
void TestCaptionManagerSources::stackStandsWhereThePositionSays()
{
	QFETCH(QString, position);
	QFETCH(uint32_t, anchor);
	QFETCH(int, side);
	QFETCH(bool, atTop);
	manager->setLanguages({kSpanish, kGerman}, kNames);
	manager->placeInScene(scene);
	CaptionStyle style;
	style.position = position;

	manager->setStyle(style);
	manager->placeInScene(scene);

	obs_video_info ovi = {};
	obs_get_video_info(&ovi);
	const float x = side < 0 ? margin() : side > 0 ? float(ovi.base_width) - margin() : float(ovi.base_width) / 2;
	const float y = atTop ? margin() : bottomCentre().y;
	const float step = atTop ? stackStep() : -stackStep();
	for (const QString &name : {kGermanSource, kSpanishSource})
		QCOMPARE(obs_sceneitem_get_alignment(itemOf(scene, name)), anchor);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).x, x);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, y);
	QCOMPARE(positionOf(itemOf(scene, kSpanishSource)).x, x);
	QCOMPARE(positionOf(itemOf(scene, kSpanishSource)).y, y + step);
	// The box stands at the side of its source that the stack stands at.
	const QString sheet = CaptionHost::sheetOf(*manager, kSpanish);
	QVERIFY(sheet.contains(side < 0   ? QStringLiteral("align-items: flex-start;")
			       : side > 0 ? QStringLiteral("align-items: flex-end;")
					  : QStringLiteral("align-items: center;")));
	for (const QString &name : {kGermanSource, kSpanishSource})
		obs_sceneitem_remove(itemOf(scene, name));
}

// German at the top centre of its own, while French and Spanish stay in the
// stack at the bottom, closing the gap German left there.
void TestCaptionManagerSources::languagePlacedApartStandsThereAlone()
{
	manager->setLanguages({kSpanish, kGerman, kFrench}, kNames);
	const CaptionStyle common;
	CaptionLanguageLook german = common.look();
	german.position = CaptionStyle::kTopCentre;

	manager->setLanguageLooks({{kGerman, german}});
	manager->placeInScene(scene);

	QCOMPARE(obs_sceneitem_get_alignment(itemOf(scene, kGermanSource)), uint32_t(OBS_ALIGN_TOP));
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).x, bottomCentre().x);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, margin());
	QCOMPARE(positionOf(itemOf(scene, kFrenchSource)).y, bottomCentre().y);
	QCOMPARE(positionOf(itemOf(scene, kSpanishSource)).y, bottomCentre().y - stackStep());
	for (const QString &name : {kFrenchSource, kSpanishSource})
		QCOMPARE(obs_sceneitem_get_alignment(itemOf(scene, name)), uint32_t(OBS_ALIGN_BOTTOM));

	// Back in the stack with the common look.
	manager->setLanguageLooks({});
	manager->placeInScene(scene);
	QCOMPARE(obs_sceneitem_get_alignment(itemOf(scene, kGermanSource)), uint32_t(OBS_ALIGN_BOTTOM));
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y - stackStep());
	QCOMPARE(positionOf(itemOf(scene, kSpanishSource)).y, bottomCentre().y - 2 * stackStep());
	for (const QString &name : {kFrenchSource, kGermanSource, kSpanishSource})
		obs_sceneitem_remove(itemOf(scene, name));
}

void TestCaptionManagerSources::stackFollowsLanguagesComingAndGoing()
{
	manager->setLanguages({kGerman}, kNames);
	manager->placeInScene(scene);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y);

	// French comes below German, which moves up.
	manager->setLanguages({kGerman, kFrench}, kNames);
	manager->placeInScene(scene);
	QCOMPARE(positionOf(itemOf(scene, kFrenchSource)).y, bottomCentre().y);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y - stackStep());

	// French goes: its item stays in the scene, and German closes the gap.
	OBSSourceAutoRelease french = obs_get_source_by_name(kFrenchSource.toUtf8().constData());
	manager->setLanguages({kGerman}, kNames);
	manager->placeInScene(scene);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y);

	// A German box the user moved stays put when French comes back.
	vec2 userPos;
	vec2_set(&userPos, 300.0f, 200.0f);
	obs_sceneitem_set_pos(itemOf(scene, kGermanSource), &userPos);
	manager->setLanguages({kGerman, kFrench}, kNames);
	manager->placeInScene(scene);
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, 200.0f);
	QCOMPARE(positionOf(itemOf(scene, kFrenchSource)).y, bottomCentre().y);
	obs_sceneitem_remove(itemOf(scene, kGermanSource));
	obs_sceneitem_remove(itemOf(scene, kFrenchSource));
	french = nullptr;
}

// The host's front end reads the scene as soon as it hears of a new item on
// its own thread; a remote control adds items from another thread under the
// scene's lock. Here the remote update starts while the front end is being
// told of the caption's item and reaches its own item signal before the front
// end reads the scene: placed outside the lock, the caption's item would leave
// the two threads waiting for each other.
void TestCaptionManagerSources::placementBesideARemoteSceneUpdateDoesNotDeadlock()
{
	using namespace std::chrono_literals;
	manager->setLanguages({kSpanish}, kNames);
	obs_source_t *source = manager->captionStates().value(kSpanish).source;
	OBSSourceAutoRelease remoteSource = makeSource(obs_source_get_id(source), QStringLiteral("Remote item"));

	struct Race {
		obs_scene_t *scene;
		std::thread::id frontEndThread;
		std::promise<void> frontEndTold;
	} race{scene, std::this_thread::get_id(), {}};
	auto frontEnd = [](void *data, calldata_t *) {
		auto &shared = *static_cast<Race *>(data);
		if (std::this_thread::get_id() != shared.frontEndThread)
			return;
		shared.frontEndTold.set_value();
		std::this_thread::sleep_for(300ms); // the remote update takes the lock and reaches its signal
		obs_scene_enum_items(
			shared.scene, [](obs_scene_t *, obs_sceneitem_t *, void *) { return true; }, nullptr);
	};
	signal_handler_t *sceneSignals = obs_source_get_signal_handler(obs_scene_get_source(scene));
	signal_handler_connect(sceneSignals, "item_add", frontEnd, &race);

	std::future<void> told = race.frontEndTold.get_future();
	std::thread remote([&] {
		told.wait();
		obs_scene_atomic_update(
			scene,
			[](void *added, obs_scene_t *locked) {
				obs_scene_add(locked, static_cast<obs_source_t *>(added));
			},
			remoteSource.Get());
	});
	std::promise<void> finished;
	std::thread watchdog([done = finished.get_future()] {
		if (done.wait_for(10s) == std::future_status::timeout) {
			std::fputs("placement and a remote scene update wait for each other\n", stderr);
			std::abort();
		}
	});

	manager->placeInScene(scene);
	remote.join();
	finished.set_value();
	watchdog.join();
	signal_handler_disconnect(sceneSignals, "item_add", frontEnd, &race);

	obs_sceneitem_t *caption = obs_scene_find_source(scene, kSpanishSource.toUtf8().constData());
	obs_sceneitem_t *remoteItem = obs_scene_find_source(scene, "Remote item");
	QVERIFY(caption);
	QVERIFY(remoteItem);
	QCOMPARE(obs_sceneitem_get_alignment(caption), uint32_t(OBS_ALIGN_BOTTOM));
	obs_sceneitem_remove(caption);
	obs_sceneitem_remove(remoteItem);
}

void TestCaptionManagerSources::reattachedSourceKeepsItsSizeAndGetsPageAndSheet()
{
	OBSDataAutoRelease userSettings = obs_data_create();
	obs_data_set_int(userSettings, "width", 800);
	obs_data_set_int(userSettings, "height", 100);
	obs_data_set_string(userSettings, "local_file", "/elsewhere/page.html");
	obs_data_set_string(userSettings, "css", "body { color: red; }");
	obs_data_set_int(userSettings, "fps", 60);
	OBSSourceAutoRelease existing = makeSource("browser_source", kSpanishSource, userSettings);
	LogCapture log;

	manager->setLanguages({kSpanish}, kNames);

	QCOMPARE(manager->captionStates().value(kSpanish).source, existing.Get());
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: reattached to existing source '%1'")
				     .arg(kSpanishSource)));
	QVERIFY(!log.contains(QStringLiteral("created source")));
	OBSDataAutoRelease settings = obs_source_get_settings(existing);
	QCOMPARE(obs_data_get_int(settings, "width"), 800);
	QCOMPARE(obs_data_get_int(settings, "height"), 100);
	QCOMPARE(obs_data_get_int(settings, "fps"), 60);
	QVERIFY(obs_data_get_bool(settings, "is_local_file"));
	QCOMPARE(QString::fromUtf8(obs_data_get_string(settings, "local_file")), manager->getBrowserHtmlPath(kSpanish));
	QCOMPARE(QString::fromUtf8(obs_data_get_string(settings, "css")), CaptionHost::sheetOf(*manager, kSpanish));
	QVERIFY(CaptionHost::sheetOf(*manager, kSpanish).endsWith(kHiddenRule));
}

void TestCaptionManagerSources::sourceOfAnotherTypeIsMigrated()
{
	OBSDataAutoRelease textSettings = obs_data_create();
	obs_data_set_string(textSettings, "text", "old captions");
	OBSSourceAutoRelease textSource = makeSource("text_ft2_source_v2", kGermanSource, textSettings);
	// A scene that is not the current one keeps the old source alive.
	QVERIFY(obs_scene_add(scene, textSource));
	LogCapture log;

	manager->setLanguages({kGerman}, kNames);

	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: migrating source '%1' from "
					    "text_ft2_source_v2 to browser_source")
				     .arg(kGermanSource)));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] CaptionManager: created source '%1'").arg(kGermanSource)));
	obs_source_t *source = manager->captionStates().value(kGerman).source;
	QVERIFY(source);
	QVERIFY(source != textSource.Get());
	QCOMPARE(obs_source_get_id(source), "browser_source");
	// The host gives the new source a free name while the old one lives on.
	QVERIFY(QString::fromUtf8(obs_source_get_name(source)).startsWith(kGermanSource));
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	QCOMPARE(obs_data_get_int(settings, "height"), boxHeight());
	QCOMPARE(QString::fromUtf8(obs_data_get_string(settings, "local_file")), manager->getBrowserHtmlPath(kGerman));

	// The old source is left as it was.
	OBSDataAutoRelease oldSettings = obs_source_get_settings(textSource);
	QCOMPARE(obs_data_get_string(oldSettings, "text"), "old captions");
	QVERIFY(!obs_data_has_user_value(oldSettings, "css"));
	QVERIFY(obs_scene_find_source(scene, kGermanSource.toUtf8().constData()));
}

void TestCaptionManagerSources::shownTextReachesOnlyTheSheet()
{
	manager->setLanguages({kSpanish}, kNames);
	OBSDataAutoRelease before = CaptionHost::settingsOf(kSpanishSource);
	const QString page = QString::fromUtf8(obs_data_get_string(before, "local_file"));

	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);

	OBSDataAutoRelease settings = CaptionHost::settingsOf(kSpanishSource);
	const QString css = QString::fromUtf8(obs_data_get_string(settings, "css"));
	QCOMPARE(CaptionHost::shownText(css), QStringLiteral("Hola"));
	QCOMPARE(css, CaptionHost::sheetOf(*manager, kSpanish));
	QCOMPARE(obs_data_get_int(settings, "width"), obs_data_get_int(before, "width"));
	QCOMPARE(QString::fromUtf8(obs_data_get_string(settings, "local_file")), page);
	QCOMPARE(manager->captionStates().value(kSpanish).currentText, QStringLiteral("Hola"));
}

void TestCaptionManagerSources::setStyleRestylesEverySourceKeepingItsText()
{
	manager->setLanguages({kGerman, kSpanish}, kNames);
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);

	manager->setStyle({QStringLiteral("right"), QColor(1, 2, 3), QColor(4, 5, 6, 255), 50, QFont("Sans", 30)});

	for (const QString &name : {kSpanishSource, kGermanSource}) {
		const QString css = CaptionHost::cssOf(name);
		QVERIFY2(css.contains(QStringLiteral("align-items: flex-end;")), qPrintable(name));
		QVERIFY(css.contains(QStringLiteral("color: rgba(1, 2, 3, 1);")));
		QVERIFY(css.contains(QStringLiteral("opacity: 0.5;")));
	}
	QCOMPARE(CaptionHost::shownOn(kSpanishSource), QStringLiteral("Hola"));
	QVERIFY(CaptionHost::cssOf(kGermanSource).endsWith(kHiddenRule));
}

void TestCaptionManagerSources::droppedLanguageLeavesItsSourceInTheScene()
{
	manager->setLanguages({kSpanish}, kNames);
	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);
	const QPointer<QTimer> displayTimer = manager->captionStates().value(kSpanish).displayTimer;
	obs_sceneitem_t *item = obs_scene_add(scene, manager->captionStates().value(kSpanish).source);
	QVERIFY(item);

	manager->setLanguages({}, kNames);

	QVERIFY(manager->captionStates().isEmpty());
	// Still in the scene, still showing its last text.
	QCOMPARE(CaptionHost::shownOn(kSpanishSource), QStringLiteral("Hola"));
	QTRY_VERIFY(displayTimer.isNull());
	// The manager's reference went with the state: the scene held the last one.
	obs_sceneitem_remove(item);
	QVERIFY(!CaptionHost::exists(kSpanishSource));
}

void TestCaptionManagerSources::abandonAllRemovesEveryCaptionSourceFromTheHost()
{
	manager->setLanguages({kGerman, kSpanish}, kNames);
	std::vector<OBSWeakSourceAutoRelease> sources;
	QList<QPointer<QTimer>> timers;
	for (const LanguageCaptionState &state : manager->captionStates()) {
		QVERIFY(obs_scene_add(scene, state.source));
		sources.emplace_back(obs_source_get_weak_source(state.source));
		timers << state.displayTimer << state.clearTimer;
	}

	manager->abandonAll();

	QVERIFY(manager->captionStates().isEmpty());
	for (const OBSWeakSourceAutoRelease &weak : sources) {
		OBSSourceAutoRelease source = obs_weak_source_get_source(weak);
		QVERIFY(!source || obs_source_removed(source));
	}
	for (const QPointer<QTimer> &timer : timers)
		QTRY_VERIFY(timer.isNull());
	if (!ObsFixture::hasVideo())
		QSKIP("scenes drop removed sources when they are drawn, and this display has no video");
	// Shown on the program output, the scene drops the removed sources when it
	// is next drawn; then nothing holds them.
	obs_set_output_source(0, obs_scene_get_source(scene));
	for (const OBSWeakSourceAutoRelease &weak : sources)
		QTRY_VERIFY(OBSSourceAutoRelease(obs_weak_source_get_source(weak)) == nullptr);
	QVERIFY(!obs_scene_find_source(scene, kSpanishSource.toUtf8().constData()));
	QVERIFY(!obs_scene_find_source(scene, kGermanSource.toUtf8().constData()));
}

void TestCaptionManagerSources::captionIsWrittenIntoTheChosenTextSource()
{
	const QString name = QStringLiteral("My own captions");
	OBSDataAutoRelease userSettings = obs_data_create();
	obs_data_set_string(userSettings, "text", "Placeholder");
	obs_data_set_int(userSettings, "color1", 0xff00ff00);
	OBSSourceAutoRelease textSource = makeSource(kTextTypeId, name, userSettings);
	auto textOf = [&textSource] {
		OBSDataAutoRelease settings = obs_source_get_settings(textSource);
		return QString::fromUtf8(obs_data_get_string(settings, "text"));
	};
	manager->setLanguages({kSpanish, kGerman}, kNames);
	manager->setTextSources({{kSpanish, name}});
	// Nothing is shown yet.
	QCOMPARE(textOf(), QString());

	manager->onCaption(kSpanish, QStringLiteral("Hola"), 0.0, 1);
	QCOMPARE(textOf(), QStringLiteral("Hola"));
	OBSDataAutoRelease settings = obs_source_get_settings(textSource);
	QCOMPARE(obs_data_get_int(settings, "color1"), 0xff00ff00);
	// The plug-in's own source of the language stays blank and out of the stack.
	QVERIFY(CaptionHost::cssOf(kSpanishSource).endsWith(kHiddenRule));
	manager->placeInScene(scene);
	QVERIFY(!itemOf(scene, kSpanishSource));
	QCOMPARE(positionOf(itemOf(scene, kGermanSource)).y, bottomCentre().y);
	obs_sceneitem_remove(itemOf(scene, kGermanSource));

	// Blanked with the caption, on the manager's schedule: its display time and the linger after it.
	QTRY_COMPARE_WITH_TIMEOUT(textOf(), QString(), 6000);

	// Given back to the plug-in's source: the text source is blanked, the caption drawn again.
	manager->onCaption(kSpanish, QStringLiteral("Otra vez"), 0.0, 2);
	QCOMPARE(textOf(), QStringLiteral("Otra vez"));
	manager->setTextSources({});
	QCOMPARE(textOf(), QString());
	QCOMPARE(CaptionHost::shownOn(kSpanishSource), QStringLiteral("Otra vez"));

	// At shutdown a chosen text source keeps no caption.
	manager->setTextSources({{kSpanish, name}});
	QCOMPARE(textOf(), QStringLiteral("Otra vez"));
	manager->abandonAll();
	QCOMPARE(textOf(), QString());
}

QTEST_MAIN(TestCaptionManagerSources)
#include "tst_caption_manager_sources.moc"
