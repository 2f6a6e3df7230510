// SPDX-License-Identifier: GPL-2.0-or-later
// The caption routing that PluginParts wires: captions and clip reports reach
// the caption manager, the settings shape the caption sources, the preview
// shows its text everywhere, and shutdown takes the sources out of the host.
#include <memory>
#include <thread>
#include <vector>

#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <obs.hpp>

#include "caption_host.h"
#include "captions/caption_manager.h"
#include "plugin_parts.h"
#include "session/ws_client.h"
#include "support/host_scene.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"

namespace {

using CaptionHost::shownOn;

// Each test gets a freshly built PluginParts, pushes settings or client signals into it, and reads
// the outcome back from two places: the caption manager's state per language, and the CSS of the
// libobs sources, found by the names below. libobs itself runs once for the whole class, so the
// sources of one test must be gone before the next begins. Languages are set before any caption is
// sent, because a language has a source only while its captions are switched on. The last test
// also holds references of its own, to watch what happens to the sources after the parts have shut
// down.
const QString kSpanishSource = QStringLiteral("Parlanta Captions — Spanish");
const QString kGermanSource = QStringLiteral("Parlanta Captions — German");
const QString kFrenchSource = QStringLiteral("Parlanta Captions — French");

LanguageTarget target(bool dubbing, bool captions)
{
	LanguageTarget result;
	result.dubbing = dubbing;
	result.captions = captions;
	return result;
}

}

class TestPluginPartsRouting : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void captionSourcesFollowTheCaptionSwitches();
	void captionEventsReachTheirLanguage();
	void styleSettersRestyleTheSources();
	void previewShowsTheTextInEveryCaptionLanguage();
	void previewWithoutCaptionLanguagesDoesNothing();
	void shutdownRemovesEveryCaptionSourceAndLaterEventsAreDropped();

private:
	const LanguageCaptionState &stateOf(const QString &code) const;

	QTemporaryDir home;
	QTemporaryDir tempFolder;
	std::unique_ptr<PluginParts> parts;
};

void TestPluginPartsRouting::initTestCase()
{
	QVERIFY(home.isValid());
	// The configuration file lives under the home folder, so this must be set before init() builds
	// the first PluginParts; otherwise the tests would read and write the user's own settings.
	qputenv("HOME", home.path().toUtf8());
	QVERIFY(CaptionHost::usePageFolder(tempFolder));
	// No session may leave this machine.
	qputenv("PARLANTA_SERVER_URL", "ws://127.0.0.1:9/ws/audio-pipeline");
	// With video, scenes are drawn and let go of removed sources.
	QVERIFY(ObsFixture::start());
	CaptionHost::registerBrowserStandIn();
}

void TestPluginPartsRouting::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestPluginPartsRouting::init()
{
	parts = std::make_unique<PluginParts>();
	parts->initialize();
	QVERIFY(parts->captions());
}

void TestPluginPartsRouting::cleanup()
{
	// Source names are the same in every test, so a source still alive here would be found by the
	// next one. The checks retry because libobs may finish destroying a source after its last
	// reference is dropped.
	parts.reset();
	QTRY_VERIFY(!CaptionHost::exists(kSpanishSource));
	QTRY_VERIFY(!CaptionHost::exists(kGermanSource));
	QTRY_VERIFY(!CaptionHost::exists(kFrenchSource));
}

const LanguageCaptionState &TestPluginPartsRouting::stateOf(const QString &code) const
{
	// The code must have captions switched on when this is called. Q_ASSERT does nothing in a
	// release build, where a missing code would mean reading the end iterator.
	const auto it = parts->captions()->captionStates().constFind(code);
	Q_ASSERT(it != parts->captions()->captionStates().cend());
	return *it;
}

void TestPluginPartsRouting::captionSourcesFollowTheCaptionSwitches()
{
	// One language with captions alone, one with dubbing alone, one with both: the captions switch
	// decides by itself whether a source exists, and dubbing neither adds nor prevents one.
	parts->settings().setLanguageTargets(
		{{"es", target(false, true)}, {"de", target(true, false)}, {"fr", target(true, true)}});

	QCOMPARE(parts->captions()->captionStates().keys(), QStringList({"es", "fr"}));
	// The host has a browser source here: the sources are browser sources.
	QVERIFY(parts->sources()->browserSourceAvailable());
	QVERIFY(CaptionHost::exists(kSpanishSource));
	QCOMPARE(QString::fromUtf8(obs_source_get_id(parts->captions()->captionStates().value("es").source)),
		 QStringLiteral("browser_source"));
	QVERIFY(CaptionHost::exists(kFrenchSource));
	QVERIFY(!CaptionHost::exists(kGermanSource));

	// The map replaces the earlier one as a whole: Spanish goes because it is absent, while French
	// stays although its dubbing is now off.
	parts->settings().setLanguageTargets({{"fr", target(false, true)}});

	QCOMPARE(parts->captions()->captionStates().keys(), QStringList({"fr"}));
}

void TestPluginPartsRouting::captionEventsReachTheirLanguage()
{
	parts->settings().setLanguageTargets({{"es", target(false, true)}, {"fr", target(false, true)}});

	emit parts->client()->captionUpdated(QStringLiteral("es"), QStringLiteral("Hola"), 2.0, 7);
	QCOMPARE(shownOn(kSpanishSource), QStringLiteral("Hola"));
	// The 2.0 s sent with the caption become 2500 ms, so the text stays half a second beyond its
	// duration.
	QCOMPARE(stateOf("es").displayTimer->interval(), 2500);
	QCOMPARE(shownOn(kFrenchSource), QString());

	// A caption behind the one shown waits its turn.
	emit parts->client()->captionUpdated(QStringLiteral("es"), QStringLiteral("Adiós"), 0.0, 8);
	QCOMPARE(stateOf("es").queue.size(), 1);

	// Clip reports arrive queued and by name, as the dubbed outputs send them.
	QVERIFY(QMetaObject::invokeMethod(&parts->audio(), "clipStarted", Qt::QueuedConnection,
					  Q_ARG(QString, QStringLiteral("es")), Q_ARG(int, 8)));
	QTRY_COMPARE(shownOn(kSpanishSource), QStringLiteral("Adiós"));
	// Clip 8 belongs to the waiting caption, so its start brings that text up. The display timer
	// is stopped because the end of the clip now decides when the text goes.
	QVERIFY(!stateOf("es").displayTimer->isActive());
	QVERIFY(QMetaObject::invokeMethod(&parts->audio(), "clipEnded", Qt::QueuedConnection,
					  Q_ARG(QString, QStringLiteral("es")), Q_ARG(int, 8)));
	QTRY_VERIFY(stateOf("es").clearTimer->isActive());
	QCOMPARE(stateOf("es").clearTimer->interval(), 1500);

	// The caption goes 1.5 s after its clip's end.
	QTRY_COMPARE_WITH_TIMEOUT(shownOn(kSpanishSource), QString(), 3000);
}

void TestPluginPartsRouting::styleSettersRestyleTheSources()
{
	parts->settings().setLanguageTargets({{"es", target(false, true)}});
	emit parts->client()->captionUpdated(QStringLiteral("es"), QStringLiteral("Hola"), 0.0, 1);

	// The style is set as a whole, so the test starts from the current one and changes three
	// fields. Opacity is a percentage, 85 becoming 0.85, and stays apart from the text colour,
	// whose alpha remains 1.
	CaptionStyle style = parts->settings().captionStyle();
	style.alignment = QStringLiteral("right");
	style.opacity = 85;
	style.textColor = QColor(10, 20, 30);
	parts->settings().setCaptionStyle(style);

	const QString css = CaptionHost::cssOf(kSpanishSource);
	QVERIFY(css.contains(QStringLiteral("align-items: flex-end;")));
	QVERIFY(css.contains(QStringLiteral("opacity: 0.85;")));
	QVERIFY(css.contains(QStringLiteral("color: rgba(10, 20, 30, 1);")));
	// The text travels in the same CSS as the style, so a restyle has to write the caption on show
	// again or it would vanish.
	QCOMPARE(CaptionHost::shownText(css), QStringLiteral("Hola"));
}

void TestPluginPartsRouting::previewShowsTheTextInEveryCaptionLanguage()
{
	parts->settings().setLanguageTargets({{"es", target(false, true)}, {"fr", target(false, true)}});

	parts->sources()->previewCaptionText(QStringLiteral("Sample caption text"));

	for (const QString &name : {kSpanishSource, kFrenchSource})
		QCOMPARE(shownOn(name), QStringLiteral("Sample caption text"));
	// Duration 0: the time follows the text's length.
	QCOMPARE(stateOf("fr").displayTimer->interval(), 1800);
}

void TestPluginPartsRouting::previewWithoutCaptionLanguagesDoesNothing()
{
	parts->settings().setLanguageTargets({{"es", target(true, false)}});
	// Capture begins after the languages are set, so only lines caused by the preview are judged.
	LogCapture log;

	parts->sources()->previewCaptionText(QStringLiteral("Sample caption text"));

	QVERIFY(parts->captions()->captionStates().isEmpty());
	QVERIFY(!log.contains(QStringLiteral("CaptionManager: ")));
}

void TestPluginPartsRouting::shutdownRemovesEveryCaptionSourceAndLaterEventsAreDropped()
{
	parts->settings().setLanguageTargets({{"es", target(false, true)}, {"fr", target(false, true)}});
	// A scene item holds its own reference to the source. Releasing the manager's reference would
	// therefore not be enough; the sources must be marked as removed.
	HostScene scene{"Routing test scene"};
	// Weak references let the test watch the sources without keeping them alive.
	std::vector<OBSWeakSourceAutoRelease> sources;
	for (const QString &name : {kSpanishSource, kFrenchSource}) {
		OBSSourceAutoRelease source = obs_get_source_by_name(name.toUtf8().constData());
		QVERIFY(obs_scene_add(scene, source));
		sources.emplace_back(obs_source_get_weak_source(source));
	}
	// Events still queued when shutdown runs, sent from other threads as the
	// client and the dubbed outputs send them.
	std::thread([client = parts->client(), fanOut = &parts->audio()] {
		emit client->captionUpdated(QStringLiteral("es"), QStringLiteral("late"), 0.0, 2);
		emit fanOut->clipStarted(QStringLiteral("es"), 1);
	}).join();

	parts->shutdown();

	QVERIFY(!parts->captions());
	for (const OBSWeakSourceAutoRelease &weak : sources) {
		OBSSourceAutoRelease source = obs_weak_source_get_source(weak);
		QVERIFY(!source || obs_source_removed(source));
	}
	LogCapture log;
	emit parts->audio().clipEnded(QStringLiteral("es"), 2);
	// The host's sources went with the caption manager: nothing is left to preview in.
	QVERIFY(!parts->sources());
	// A change of languages asks for the caption sources again.
	parts->settings().setSourceLanguage(QStringLiteral("fr"));
	// The events posted by the thread get their chance to be delivered here; without this the log
	// check could pass before they ran.
	QCoreApplication::processEvents();
	QVERIFY(!log.contains(QStringLiteral("CaptionManager: ")));

	if (!ObsFixture::hasVideo())
		return;
	// Only a scene that is being rendered drops its removed items, so it is put on output channel
	// 0 until both sources are gone, then taken off again to free the scene.
	obs_set_output_source(0, obs_scene_get_source(scene));
	for (const OBSWeakSourceAutoRelease &weak : sources)
		QTRY_VERIFY(OBSSourceAutoRelease(obs_weak_source_get_source(weak)) == nullptr);
	obs_set_output_source(0, nullptr);
}

QTEST_MAIN(TestPluginPartsRouting)
#include "tst_plugin_parts_routing.moc"
