// SPDX-License-Identifier: GPL-2.0-or-later
// Session control on a real controller in a real host: start and stop as the
// dock asks, the client's reports on the controller's signals, and the
// attachment of the capture to the source the user picks.
#include <algorithm>
#include <cmath>
#include <vector>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <obs.hpp>

#include "session/ws_client.h"
#include "support/controller_harness.h"
#include "support/log_capture.h"
#include "support/stand_in_source.h"
#include "support/obs_fixture.h"
#include "support/tone_source.h"

namespace {

// Runs the session control between a PluginParts and the harness's local WebSocket server, and
// judges it by three things: the signals of the session object, the messages and audio the server
// received, and the plugin's log. Log lines are matched word for word, so a change of wording in
// the plugin needs a change here. Where nothing should happen, a test lets a short quiet time pass
// and fails if something arrives in it. The capture tests pick sources by name through the
// settings and, for tones, measure which frequency reaches the server. Source types are registered
// once for the class, while the sources and the session belong to a single test.
constexpr int kQuietWaitMs = 300;
constexpr const char *kVideoOnlyTypeId = "parlanta_test_video";
constexpr const char *kBrowserTypeId = "browser_source";
const QString kNoKey = QStringLiteral("No API key set. Enter your key in the Parlanta dock.");

// Keeps the order of the signals and any repeats, so comparing the list also catches a state
// reported twice or skipped. In these tests 0 is Disconnected and 3 is Connected.
QList<int> statesOf(const QSignalSpy &spy)
{
	QList<int> states;
	for (const QList<QVariant> &arguments : spy)
		states.append(static_cast<int>(arguments.at(0).value<WsState>()));
	return states;
}

QJsonObject lastMessage(const TestWsServer &server)
{
	// The server must have received at least one text, because last() may not be called on an
	// empty list.
	return QJsonDocument::fromJson(server.texts().last().toUtf8()).object();
}

// Goertzel's algorithm: measures the strength of one frequency in 16-bit mono samples at 16000 Hz
// without a full transform. The coefficient is 2·cos(2π·f/16000), about 1.848 for 1000 Hz and
// 1.111 for 2500 Hz. The result is a relative power that grows with the number of samples, so
// compare only values taken from the same block.
double powerAt(const QByteArray &pcm, double frequency)
{
	const auto *first = reinterpret_cast<const int16_t *>(pcm.constData());
	// Two bytes make a sample, so an odd byte at the end is left out.
	const std::vector<int16_t> samples(first, first + pcm.size() / 2);
	const double coefficient = 2.0 * std::cos(2.0 * 3.141592653589793 * frequency / 16000.0);
	double previous = 0.0, beforePrevious = 0.0;
	for (int16_t sample : samples) {
		const double current = sample + coefficient * previous - beforePrevious;
		// The older value has to be saved before the newer one is overwritten, since the next step
		// needs both.
		beforePrevious = previous;
		previous = current;
	}
	return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

}

class TestSessionControl : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void startWithoutKeyReportsAndSendsNothing();
	void startHandsTheSettingsToTheClient();
	void startTwiceQueuesTwoConnects();
	void stopEndsTheSession();
	void sessionUrlIsLoggedWithoutItsPassword();
	void captionModeChangeIsSentOnlyWhileConnected();
	void withoutClientNothingIsSent();
	void clientReportsReachTheControllerSignals();
	void missingOrSilentSourcesAreNotCaptured_data();
	void missingOrSilentSourcesAreNotCaptured();
	void switchingTheSourceMovesTheCapture();
	void destroyedSourceIsNamedAtTheNextDetach();
};

void TestSessionControl::initTestCase()
{
	QVERIFY(ObsFixture::start(false));
	ToneSource::registerType();
	StandInSource::registerType(kVideoOnlyTypeId, OBS_SOURCE_VIDEO);
	// This type does declare audio, unlike the video-only one. It is still refused for capture, so
	// the refusal cannot rest on the missing audio flag alone.
	StandInSource::registerType(kBrowserTypeId, OBS_SOURCE_VIDEO | OBS_SOURCE_AUDIO | OBS_SOURCE_CUSTOM_DRAW);
}

void TestSessionControl::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestSessionControl::startWithoutKeyReportsAndSendsNothing()
{
	ControllerHarness h;
	h.parts.account().setApiKey(QString());
	LogCapture log;
	QSignalSpy errors(&h.parts.session(), &ParlantaPlugin::errorOccurred);

	h.parts.session().startSession();
	QCOMPARE(errors.size(), 1);
	QCOMPARE(errors.first().at(0).toString(), kNoKey);
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: startSession() called")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: connect() called with no API key")));
	// The missing key must stop the start before any call is passed to the client, not merely
	// before a connection opens.
	QVERIFY(!log.contains(QStringLiteral("invokeMethod(connectToServer)")));
	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	QVERIFY(!connected.wait(kQuietWaitMs));
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);
}

void TestSessionControl::startHandsTheSettingsToTheClient()
{
	ControllerHarness h;
	LogCapture log;
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
	h.parts.settings().setSourceLanguage(QStringLiteral("de"));
	// French is listed before Spanish on purpose: the message must carry the targets ordered by
	// code, so "es" is expected first further down.
	h.parts.settings().setLanguageTargets({{QStringLiteral("fr"), LanguageTarget{false, true}},
					       {QStringLiteral("es"), LanguageTarget{true, true}}});
	h.parts.settings().setCaptionMode(QStringLiteral("original"));
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);

	QVERIFY(h.startAuthenticated());
	const QJsonObject auth = QJsonDocument::fromJson(h.server.texts().first().toUtf8()).object();
	const QJsonObject expected{{"type", "auth"},
				   {"apiKey", ControllerHarness::kApiKey},
				   {"sourceLanguage", "de"},
				   {"targetLanguages", h.parts.settings().buildTargetLanguagesJson()},
				   {"captionMode", "original"}};
	// The whole object is compared, so a field added to the authentication message fails here as
	// much as a missing one.
	QCOMPARE(auth, expected);
	QCOMPARE(auth.value("targetLanguages").toArray().first().toObject().value("code").toString(),
		 QStringLiteral("es"));

	QCOMPARE(h.parts.session().wsState(), WsState::Connected);
	// One signal for each step up to Connected, with none repeated. The spy was set up before the
	// start in order to see the first of them.
	QTRY_COMPARE(statesOf(states), (QList<int>{1, 2, 3}));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: connecting to %1 (wsThread running: YES)")
				     .arg(h.server.url().toString())));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: invokeMethod(connectToServer) = OK")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: WS state → 3")));
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(ControllerHarness::kApiKey), qPrintable(line));
}

void TestSessionControl::startTwiceQueuesTwoConnects()
{
	ControllerHarness h;
	h.parts.account().setApiKey(ControllerHarness::kApiKey);
	LogCapture log;
	h.parts.session().startSession();
	h.parts.session().startSession();
	QCOMPARE(log.count(QStringLiteral("invokeMethod(connectToServer) = OK")), 2);
	// The client opens twice; the second opening replaces the first.
	QTRY_COMPARE(log.count(QStringLiteral("[parlanta-obs] WSClient: connecting to ")), 2);
	QVERIFY(h.waitForAuth());
	QVERIFY(h.acceptAuth());
	// Closing the first connection must not pull down the second, so the test watches for a late
	// drop after the login.
	QSignalSpy dropped(&h.server, &TestWsServer::clientDisconnected);
	QVERIFY(!dropped.wait(kQuietWaitMs));
	QVERIFY(h.server.client());
	QCOMPARE(h.parts.session().wsState(), WsState::Connected);
	QVERIFY(!log.contains(QStringLiteral("disconnected unexpectedly")));
	h.parts.session().stopSession();
}

void TestSessionControl::stopEndsTheSession()
{
	ControllerHarness h;
	QVERIFY(h.startAuthenticated());
	LogCapture log;
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);

	h.parts.session().stopSession();
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: disconnecting...")));
	// Exactly one change is expected: a requested stop goes straight to Disconnected, with no
	// state in between.
	QTRY_COMPARE(statesOf(states), QList<int>{0});
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);
	// The client tells the server about the stop before it closes, so this is the last text
	// received.
	QTRY_COMPARE(lastMessage(h.server).value("type").toString(), QStringLiteral("stop"));
	QSignalSpy connected(&h.server, &TestWsServer::clientConnected);
	QVERIFY(!connected.wait(1500)); // no reconnection follows a requested stop
}

void TestSessionControl::sessionUrlIsLoggedWithoutItsPassword()
{
	ControllerHarness h;
	QUrl url = h.server.url();
	url.setUserName(QStringLiteral("viewer"));
	url.setPassword(QStringLiteral("s3cr3t-pw"));
	// Set after the harness is built and before the start: the address is read when a session
	// begins.
	qputenv("PARLANTA_SERVER_URL", url.toEncoded());
	h.parts.account().setApiKey(ControllerHarness::kApiKey);
	LogCapture log;

	h.parts.session().startSession();
	QVERIFY(h.waitForAuth());
	h.parts.session().stopSession();
	// The user name may be logged, the password may not. The expected text ends at the colon
	// because the port is the server's own. The plugin and its client each log the address, so
	// both lines are checked.
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: connecting to ws://viewer@127.0.0.1:")));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] WSClient: connecting to ws://viewer@127.0.0.1:")));
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(QLatin1String("s3cr3t-pw")), qPrintable(line));
}

void TestSessionControl::captionModeChangeIsSentOnlyWhileConnected()
{
	ControllerHarness h;
	const QString configPath = QDir::homePath() + QStringLiteral("/.config/parlanta-obs/config.json");
	// Reads the file anew on each call. A file that cannot be opened gives an empty string, which
	// fails the comparison.
	const auto savedMode = [&] {
		QFile file(configPath);
		return file.open(QIODevice::ReadOnly)
			       ? QJsonDocument::fromJson(file.readAll()).object().value("captionMode").toString()
			       : QString();
	};

	// Not connected: saved, nothing sent (and nothing queued for later).
	h.parts.settings().setCaptionMode(QStringLiteral("original"));
	QCOMPARE(savedMode(), QStringLiteral("original"));

	QVERIFY(h.startAuthenticated());
	QSignalSpy texts(&h.server, &TestWsServer::textReceived);
	h.parts.settings().setCaptionMode(QStringLiteral("translated"));
	QCOMPARE(savedMode(), QStringLiteral("translated"));
	QVERIFY(texts.wait());
	// The first wait takes the update, the second makes sure that no other text follows it.
	QVERIFY(!texts.wait(kQuietWaitMs));
	QCOMPARE(texts.size(), 1);
	const QJsonObject update = lastMessage(h.server);
	QCOMPARE(update.value("type").toString(), QStringLiteral("config_update"));
	QCOMPARE(update.value("captionMode").toString(), QStringLiteral("translated"));
	QCOMPARE(update.value("targetLanguages").toArray(), h.parts.settings().buildTargetLanguagesJson());
	const QStringList sent = h.server.texts();
	// This counts over the whole session, not just since the spy: an update held back from the
	// change made while disconnected would raise the count to 2.
	QCOMPARE(std::count_if(sent.cbegin(), sent.cend(),
			       [](const QString &text) { return text.contains(QLatin1String("config_update")); }),
		 1);
	h.parts.session().stopSession();
}

void TestSessionControl::withoutClientNothingIsSent()
{
	PluginParts parts; // never initialised: no client
	LogCapture log;
	parts.session().stopSession();
	QVERIFY(log.lines().isEmpty());
	QCOMPARE(parts.session().wsState(), WsState::Disconnected);

	// With no key the start would end at the key check; setting one lets it go on to the check for
	// the client.
	parts.account().setApiKey(ControllerHarness::kApiKey);
	log.clear();
	parts.session().startSession();
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: WSClient not initialized")));
	QVERIFY(!log.contains(QStringLiteral("connecting to")));
}

void TestSessionControl::clientReportsReachTheControllerSignals()
{
	ControllerHarness h;
	QVERIFY(h.startAuthenticated());
	LogCapture log;
	QSignalSpy transcripts(&h.parts.session(), &ParlantaPlugin::transcriptUpdated);
	QSignalSpy warnings(&h.parts.session(), &ParlantaPlugin::limitWarning);
	QSignalSpy errors(&h.parts.session(), &ParlantaPlugin::errorOccurred);

	h.server.sendJson(R"({"type":"transcript_interim","text":"guten Tag"})");
	h.server.sendJson(R"({"type":"transcript_final","text":"guten Tag."})");
	h.server.sendJson(R"({"type":"limit_warning","feature":"dubbing","minutesRemaining":4})");
	// Sent last on purpose. Messages are handled in order, so when its log line appears the three
	// before it have been dealt with. The minutes are logged to one decimal: 12.34 as 12.3 and
	// 0.34 as 0.3.
	h.server.sendJson(R"({"type":"session_ended","usage":{"captionMinutes":12.34,"dubbedMinutes":0.34}})");
	QTRY_VERIFY(log.contains(
		QStringLiteral("[parlanta-obs] Parlanta: session ended — captions 12.3 min, dubbed 0.3 min")));
	QCOMPARE(transcripts.size(), 1); // final transcripts are not routed
	QCOMPARE(transcripts.first().at(0).toString(), QStringLiteral("guten Tag"));
	QCOMPARE(warnings.size(), 1);
	QCOMPARE(warnings.first(), (QVariantList{"dubbing", 4}));
	// The service ended the session here; the state falls back without any call to stopSession().
	QCOMPARE(h.parts.session().wsState(), WsState::Disconnected);

	// A refused key on the next session.
	h.parts.session().startSession();
	QVERIFY(h.waitForAuth());
	h.server.sendJson(R"({"type":"auth_error","error":"Invalid API key"})");
	QTRY_COMPARE(errors.size(), 1);
	QCOMPARE(errors.first().at(0).toString(), QStringLiteral("Auth failed: Invalid API key"));
	// Logged once, where it was found.
	QCOMPARE(log.count(QStringLiteral("Invalid API key")), 1);
	QTRY_COMPARE(h.parts.session().wsState(), WsState::Disconnected);
}

void TestSessionControl::missingOrSilentSourcesAreNotCaptured_data()
{
	QTest::addColumn<QString>("typeId"); // empty: no such source
	QTest::addColumn<QString>("warning");

	QTest::newRow("missing") << QString() << "[parlanta-obs] Parlanta: audio source 'Picked' not found";
	QTest::newRow("video only") << kVideoOnlyTypeId
				    << "[parlanta-obs] Parlanta: source 'Picked' (type=parlanta_test_video) does not "
				       "produce capturable audio, skipping";
	QTest::newRow("browser source")
		<< kBrowserTypeId
		<< "[parlanta-obs] Parlanta: source 'Picked' (type=browser_source) does not produce capturable "
		   "audio, skipping";
}

void TestSessionControl::missingOrSilentSourcesAreNotCaptured()
{
	QFETCH(QString, typeId);
	QFETCH(QString, warning);
	ControllerHarness h;
	// Cleared first, so that picking the name below is a real change and its warning is the only
	// one counted.
	h.parts.settings().setAudioSource(QString());
	OBSSourceAutoRelease source;
	if (!typeId.isEmpty())
		source = obs_source_create(typeId.toUtf8().constData(), "Picked", nullptr, nullptr);
	LogCapture log;

	h.parts.settings().setAudioSource(QStringLiteral("Picked"));
	QCOMPARE(log.count(warning), 1);
	QVERIFY(!log.contains(QStringLiteral("attached audio capture")));
	// The choice is kept even though nothing could be captured from it.
	QCOMPARE(h.parts.settings().audioSource(), QStringLiteral("Picked"));

	// Nothing was registered: there is nothing to detach either.
	log.clear();
	h.parts.settings().setAudioSource(QString());
	QVERIFY(!log.contains(QStringLiteral("detached")));
	if (source)
		obs_source_remove(source);
}

void TestSessionControl::switchingTheSourceMovesTheCapture()
{
	ControllerHarness h;
	h.parts.settings().setAudioSource(QString());
	h.addTone("Tone A", 1000.0);
	h.addTone("Tone B", 2500.0);
	QVERIFY(h.startAuthenticated());
	LogCapture log;

	h.parts.settings().setAudioSource(QStringLiteral("Tone A"));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: attached audio capture to source 'Tone A'")));
	log.clear();
	h.parts.settings().setAudioSource(QStringLiteral("Tone B"));
	// Filtering keeps the order of the lines, so this also demands that the old source is let go
	// before the new one is attached.
	const QStringList lines = log.lines().filter(QStringLiteral("audio capture"));
	QCOMPARE(lines,
		 (QStringList{QStringLiteral("[parlanta-obs] Parlanta: detached audio capture from 'Tone A'"),
			      QStringLiteral("[parlanta-obs] Parlanta: attached audio capture to source 'Tone B'")}));

	// Only B is heard now.
	const qsizetype switched = h.server.pcmBytes();
	// 16-bit mono at 16000 Hz is 32000 bytes a second. The first 3200 bytes after the switch, 0.1
	// s, may still hold Tone A and are skipped; the next 16000 bytes, 0.5 s, are measured.
	QTRY_VERIFY_WITH_TIMEOUT(h.server.pcmBytes() >= switched + 16000 + 3200, 10000);
	const QByteArray afterSwitch = h.server.pcm().mid(switched + 3200, 16000);
	// Half a second holds 500 full cycles of 1000 Hz and 1250 of 2500 Hz, so neither tone spills
	// into the other's measurement. A factor of 1000 in power is 30 dB.
	QVERIFY(powerAt(afterSwitch, 2500.0) > 1000.0 * powerAt(afterSwitch, 1000.0));

	log.clear();
	// Picking the source that is already captured must neither detach nor attach; doing so would
	// interrupt the audio.
	h.parts.settings().setAudioSource(QStringLiteral("Tone B"));
	QVERIFY(log.lines().filter(QStringLiteral("audio capture")).isEmpty());

	h.parts.settings().setAudioSource(QString());
	QCOMPARE(log.lines().filter(QStringLiteral("audio capture")),
		 QStringList{QStringLiteral("[parlanta-obs] Parlanta: detached audio capture from 'Tone B'")});
	// Whatever was queued drains within a tick or two; then nothing more comes.
	QSignalSpy frames(&h.server, &TestWsServer::binaryReceived);
	frames.wait(100);
	// Frames that came while draining are forgotten, and the quiet wait after this judges only new
	// ones.
	frames.clear();
	QVERIFY(!frames.wait(kQuietWaitMs));
	h.parts.session().stopSession();
}

void TestSessionControl::destroyedSourceIsNamedAtTheNextDetach()
{
	ControllerHarness h;
	h.parts.settings().setAudioSource(QString());
	obs_source_t *doomed = h.addTone("Doomed", 1000.0);
	h.addTone("Survivor", 1000.0, false);
	h.parts.settings().setAudioSource(QStringLiteral("Doomed"));

	// The weak reference shows when the source is really gone without keeping it alive. The wait
	// below can succeed only if the capture holds no lasting strong reference either.
	OBSWeakSourceAutoRelease watch = obs_source_get_weak_source(doomed);
	h.removeSource(doomed);
	QTRY_VERIFY(!OBSSourceAutoRelease(obs_weak_source_get_source(watch)));

	LogCapture log;
	h.parts.settings().setAudioSource(QStringLiteral("Survivor"));
	// The name is still known although the source is gone, and a dead source does not keep the
	// next one from being attached.
	QCOMPARE(
		log.lines().filter(QStringLiteral("audio ")),
		(QStringList{
			QStringLiteral(
				"[parlanta-obs] Parlanta: audio source 'Doomed' was already destroyed, skipping detach"),
			QStringLiteral("[parlanta-obs] Parlanta: attached audio capture to source 'Survivor'")}));
}

QTEST_MAIN(TestSessionControl)
#include "tst_session_control.moc"
