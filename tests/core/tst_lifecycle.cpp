// SPDX-License-Identifier: GPL-2.0-or-later
// The controller's life in the host: the module entry points, initialisation
// and shutdown, each safe to repeat.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <obs-module.h>
#include <obs.hpp>

#include "core/session_hotkeys.h"
#include "plugin_parts.h"
#include "session/ws_client.h"
#include "support/frozen_store.h"
#include "support/log_capture.h"
#include "support/store_entry.h"
#include "support/obs_fixture.h"

namespace {

// Drives the plug-in through loading, start, repeated start and shutdown, and judges it by its log
// lines, its client thread and the sources and files it leaves behind. One host serves the whole
// run, while a new home folder and a cleared key precede each test. A test that needs settings
// therefore writes them first, then builds a PluginParts and calls initialize(). The credential
// store answers later, so the auto-connect tests wait for the summary line before they look at the
// decision.
const QString kSummary = QStringLiteral("[parlanta-obs] Parlanta plugin initialized. API key: ");
const QString kShutDown = QStringLiteral("[parlanta-obs] Parlanta plugin shut down");
const QString kAutoConnect = QStringLiteral("[parlanta-obs] Parlanta: auto-connecting (autoConnect=true)");

}

class TestLifecycle : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void moduleLoadAndUnloadWithoutStart();
	void secondInitializeChangesNothing();
	void shutdownRunsOnceAndStopsTheClientThread();
	void initializeAgainAfterShutdown();
	void autoConnect_data();
	void autoConnect();
	void stuckClientThreadIsDetachedAfterFiveSeconds();
	void captionLanguagesOfTheFileGetTheirSourcesAtStart();
	void shutdownDuringStartUpLeavesTheFileAsItWas();
	void keyFromALateStoreStillAutoConnects();

private:
	static bool hostHasHotkey(const char *name);
	void writeConfig(const QJsonObject &object);
	// Owns the current test's home folder; replacing it in init() deletes the previous folder with
	// its config file.
	std::unique_ptr<QTemporaryDir> home;
};

void TestLifecycle::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
	// No session may leave this machine.
	qputenv("PARLANTA_SERVER_URL", "ws://127.0.0.1:9/ws/audio-pipeline");
}

void TestLifecycle::cleanupTestCase()
{
	ObsFixture::stop();
}

// Qt Test calls this before each test. HOME must point to the new folder before a PluginParts is
// built, or settings of an earlier test could be read. The stored key is cleared separately, by
// its own helper.
void TestLifecycle::init()
{
	home = std::make_unique<QTemporaryDir>();
	qputenv("HOME", home->path().toUtf8());
	clearStoredKey();
}

bool TestLifecycle::hostHasHotkey(const char *name)
{
	// The host's C callback cannot capture variables, so the wanted name and the result travel
	// through its data pointer.
	struct Search {
		const char *name;
		bool found;
	} search{name, false};
	obs_enum_hotkeys(
		[](void *data, obs_hotkey_id, obs_hotkey_t *hotkey) {
			auto &wanted = *static_cast<Search *>(data);
			// Once found stays true, later hotkeys with other names cannot reset it. Returning
			// true keeps the enumeration going to the end.
			wanted.found = wanted.found || qstrcmp(obs_hotkey_get_name(hotkey), wanted.name) == 0;
			return true;
		},
		&search);
	return search.found;
}

void TestLifecycle::writeConfig(const QJsonObject &object)
{
	// Opening a file for writing does not create missing folders, and the home folder starts out
	// empty.
	QDir().mkpath(home->path() + "/.config/parlanta-obs");
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	QVERIFY(file.open(QIODevice::WriteOnly));
	file.write(QJsonDocument(object).toJson());
}

void TestLifecycle::moduleLoadAndUnloadWithoutStart()
{
	LogCapture log;
	QVERIFY(obs_module_load());
	QVERIFY(log.contains("[parlanta-obs] Loading Parlanta OBS plugin v1.0.6"));
	// Nothing starts before the host has finished loading: no hotkey of the plug-in is there yet.
	QVERIFY(!hostHasHotkey(SessionHotkeys::kStartSession));

	obs_module_unload();
	QVERIFY(log.contains("[parlanta-obs] Parlanta OBS plugin unloaded"));
	// Unloading without a start has nothing to shut down, so the controller's shutdown line must
	// be absent.
	QVERIFY(!log.contains(kShutDown));
	QCOMPARE(QString(obs_module_name()), QString("Parlanta"));
}

void TestLifecycle::secondInitializeChangesNothing()
{
	LogCapture log;
	PluginParts parts;
	parts.initialize();
	auto *client = parts.client();
	QVERIFY(client);
	QVERIFY(client->thread()->isRunning());
	QCOMPARE(client->thread()->objectName(), QString("PA-WebSocket"));
	// The summary is logged some time after initialize() returns. Waiting for it here makes the
	// later count of 1 meaningful: a second summary would raise it to 2.
	QTRY_VERIFY(log.contains(kSummary + "(not set), Languages: "));

	parts.initialize();
	QCOMPARE(parts.client(), client);
	QCOMPARE(log.count(kSummary), 1);
	parts.shutdown();
}

void TestLifecycle::shutdownRunsOnceAndStopsTheClientThread()
{
	LogCapture log;
	PluginParts parts;
	// A shutdown before any start must do nothing and log nothing.
	parts.shutdown();
	QCOMPARE(log.count(kShutDown), 0);

	parts.initialize();
	// The QPointer turns null when the thread object is deleted, so the check below proves its
	// destruction and not just its end. No waiting is needed, since shutdown() has finished that
	// work when it returns.
	QPointer<QThread> thread = parts.client()->thread();
	parts.shutdown();
	parts.shutdown();
	QCOMPARE(log.count(kShutDown), 1);
	QVERIFY(!parts.isInitialized());
	QVERIFY(parts.isShuttingDown());
	QVERIFY(!parts.client());
	QVERIFY(thread.isNull());
	QVERIFY(!parts.captions());
}

void TestLifecycle::initializeAgainAfterShutdown()
{
	PluginParts parts;
	parts.initialize();
	parts.shutdown();
	parts.initialize();
	QVERIFY(parts.isInitialized());
	// The shutting-down state outlasts shutdown() itself, so a new start has to clear it.
	QVERIFY(!parts.isShuttingDown());
	QVERIFY(parts.client() && parts.client()->thread()->isRunning());
	QVERIFY(parts.captions());
	parts.shutdown();
}

// Auto-connect is switched on in every row; the rows show that a missing key or missing targets is
// enough to prevent the connection.
void TestLifecycle::autoConnect_data()
{
	QTest::addColumn<bool>("withKey");
	QTest::addColumn<bool>("withTargets");
	QTest::addColumn<bool>("connects");
	QTest::newRow("key and targets") << true << true << true;
	QTest::newRow("no key") << false << true << false;
	QTest::newRow("no targets") << true << false << false;
}

void TestLifecycle::autoConnect()
{
	QFETCH(bool, withKey);
	QFETCH(bool, withTargets);
	QFETCH(bool, connects);

	QJsonObject config{{"autoConnect", true}};
	if (withKey)
		config.insert("apiKey", "pk_live_lifecycle");
	if (withTargets)
		config.insert("targetLanguages", QJsonArray{QJsonObject{{"code", "de"}}});
	writeConfig(config);

	LogCapture log;
	PluginParts parts;
	parts.initialize();
	// The summary and the decision follow the credential store's answer.
	QTRY_VERIFY(log.contains(kSummary + (withKey ? "(set)" : "(not set)") +
				 ", Languages: " + (withTargets ? "de" : "")));
	// Checked only after the summary has appeared. Before that, a missing auto-connect line would
	// prove nothing in the rows that expect none.
	QCOMPARE(log.contains(kAutoConnect), connects);
	// The key may not appear in any log line; the summary says only whether it is set.
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains("pk_live_lifecycle"), qPrintable(line));
	parts.account().setApiKey(QString());
	// Clearing the key reaches the store with a delay, so the test waits for the removal before it
	// shuts down.
	QTRY_COMPARE(storedKey(), QString("<none>"));
	parts.shutdown();
}

void TestLifecycle::stuckClientThreadIsDetachedAfterFiveSeconds()
{
	LogCapture log;
	PluginParts parts;
	parts.initialize();
	QPointer<WSClient> client = parts.client();
	QPointer<QThread> thread = client->thread();
	// The client lives in its own thread, so this call is queued there and returns at once. The 7
	// s sleep outlasts the 5 s that shutdown() waits, which leaves the thread unable to stop in
	// time.
	QMetaObject::invokeMethod(client, [] { QThread::sleep(7); });

	QElapsedTimer elapsed;
	elapsed.start();
	parts.shutdown();
	// Leaves 100 ms of tolerance below the 5 s bound.
	QVERIFY(elapsed.elapsed() >= 4900);
	QVERIFY(log.contains("[parlanta-obs] Parlanta: WS thread did not stop in 5 s — detaching (leak to avoid UB)"));
	QVERIFY(log.contains(kShutDown));
	QVERIFY(!parts.isInitialized());
	QVERIFY(!parts.client());
	// About 2 s of the sleep remain here, so the thread object must still exist: deleting a
	// running QThread would crash the process.
	QVERIFY(!thread.isNull());

	// Once the thread does end, it and its client go away on their own.
	QTRY_VERIFY_WITH_TIMEOUT(thread.isNull() && client.isNull(), 10000);
}

void TestLifecycle::captionLanguagesOfTheFileGetTheirSourcesAtStart()
{
	writeConfig(
		{{"targetLanguages", QJsonArray{QJsonObject{{"code", "de"}, {"dubbing", false}, {"captions", true}}}}});
	const char *name = "Parlanta Captions — German";
	PluginParts parts;
	parts.initialize();
	OBSSourceAutoRelease source = obs_get_source_by_name(name);
	QVERIFY(source);
	// Gives back the test's own reference. Held across shutdown(), it would keep the source alive
	// and spoil the second lookup.
	source = nullptr;

	parts.shutdown();
	source = obs_get_source_by_name(name);
	QVERIFY(!source);
}

// A first PluginParts writes a config file with known settings. A second one is shut down while
// the store is still frozen, and the file must then be the same byte for byte.
void TestLifecycle::shutdownDuringStartUpLeavesTheFileAsItWas()
{
	{
		PluginParts first;
		first.settings().setCaptionMode("original");
		first.settings().setLanguageTargets(
			{{"es", LanguageTarget{true, true}}, {"fr", LanguageTarget{false, true}}});
		first.settings().setAudioSource("Mic/Aux");
	}
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	QVERIFY(file.open(QIODevice::ReadOnly));
	const QByteArray before = file.readAll();
	file.close();

	// A locked keyring at login, and the host asking to quit meanwhile.
	FrozenStore frozen;
	QVERIFY(frozen.ok());
	auto parts = std::make_unique<PluginParts>();
	// Queued before the start, this runs at the first pass of the event loop, which is the wait
	// below. The client can therefore still be read right after initialize().
	QTimer::singleShot(0, parts.get(), &PluginParts::shutdown);
	parts->initialize();
	QPointer<QThread> thread = parts->client()->thread();
	QTRY_VERIFY(!parts->isInitialized());
	QVERIFY(thread.isNull());
	QVERIFY(!parts->client());
	// Destroyed before the file is read again, so that a write made on destruction would be
	// noticed too.
	parts.reset();

	QVERIFY(file.open(QIODevice::ReadOnly));
	QCOMPARE(file.readAll(), before);
}

void TestLifecycle::keyFromALateStoreStillAutoConnects()
{
	{
		PluginParts first;
		first.account().setApiKey("pk_live_lifecycle");
		// The store is written with a delay; the key must have arrived before this first instance
		// goes away.
		QTRY_COMPARE(storedKey(), QString("pk_live_lifecycle"));
	}
	// Holds no key, so the key that appears later can only have come from the store.
	QJsonObject config{{"autoConnect", true}, {"targetLanguages", QJsonArray{QJsonObject{{"code", "de"}}}}};
	writeConfig(config);

	LogCapture log;
	PluginParts parts;
	{
		FrozenStore frozen;
		QVERIFY(frozen.ok());
		parts.initialize();
		// The summary does not wait for ever on the store: it reports the key as not set while the
		// store is frozen, and no connection is tried yet.
		QTRY_VERIFY(log.contains(kSummary + "(not set), Languages: de"));
		QVERIFY(!log.contains(kAutoConnect));
	}
	QSignalSpy loaded(&parts.account(), &Account::apiKeyLoaded);
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(kAutoConnect), 10000);
	QCOMPARE(parts.account().apiKey(), QString("pk_live_lifecycle"));
	// The late answer must be announced exactly once.
	QCOMPARE(loaded.count(), 1);
	// Late, not failed: no alarm was raised, so none is taken back.
	QVERIFY(!log.contains("[parlanta-obs] Parlanta: credential store unavailable"));
	QVERIFY(!log.contains("[parlanta-obs] Parlanta: credential store available again"));
	parts.account().setApiKey(QString());
	QTRY_COMPARE(storedKey(), QString("<none>"));
	parts.shutdown();
}

QTEST_MAIN(TestLifecycle)
#include "tst_lifecycle.moc"
