// SPDX-License-Identifier: GPL-2.0-or-later
// The caption outputs beside the scene that PluginParts wires, through a real session
// with an in-process service: transcript files of the captions shown and of
// the final transcript, closed captions of the chosen language into the active
// outputs of real libobs, and a folder that cannot be written.
#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "captions/caption_look.h"
#include "captions/caption_manager.h"
#include "captions/transcript_writer.h"
#include "support/controller_harness.h"
#include "support/log_capture.h"
#include "support/subtitle_file.h"
#include "support/obs_fixture.h"
#include "support/test_output.h"

namespace {

// Plays whole sessions against the harness's in-process server: configure() sets the languages and
// outputs, startAuthenticated() brings the session up, and JSON messages then enter as the service
// would send them. Results are read from the captionShown signal, the subtitle files, the settings
// of the caption sources and the log lines of a test output. Order matters around the end of a
// session: file paths must be asked for before waitForDisconnect(), since the transcript writer is
// gone afterwards, and the files are read after it, since the last cue is written at the stop.
// Each test has its own harness, while libobs is shared by the class.
const QString kSpanish = QStringLiteral("es");
const QString kEnglish = QStringLiteral("en");
constexpr int kWaitMs = 8000;

// The duration is in seconds. The clip id is a constant 0 and these tests send no clip reports, so
// time alone moves the captions on.
QByteArray captionMessage(const QString &language, const QString &text, double durationSec)
{
	return QJsonDocument(QJsonObject{{"type", "caption"},
					 {"language", language},
					 {"text", text},
					 {"duration", durationSec},
					 {"clipId", 0}})
		.toJson(QJsonDocument::Compact);
}

// The translations stay empty: the message feeds the spoken language alone, and Spanish text comes
// only through captionMessage().
QByteArray transcriptMessage(const QString &text)
{
	return QJsonDocument(QJsonObject{{"type", "transcript_final"}, {"text", text}, {"translations", QJsonObject()}})
		.toJson(QJsonDocument::Compact);
}

}

class TestPluginPartsTranscripts : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();

	void sessionWritesFilesOfCaptionsAndTranscript();
	void recordingStartBeginsFilesTimedFromIt();
	void closedCaptionsCarryTheChosenLanguage_data();
	void closedCaptionsCarryTheChosenLanguage();
	void badFolderWarnsOnceAndTheSessionGoesOn();
	void wordsWhileSpeakingReachOnlyTheSpokenLanguage_data();
	void wordsWhileSpeakingReachOnlyTheSpokenLanguage();
	void filteredWordsReachNoOutput_data();
	void filteredWordsReachNoOutput();

private:
	static void configure(ControllerHarness &h, const QString &folder, const QString &closedCaptionLanguage);
	static void waitForDisconnect(ControllerHarness &h);
};

void TestPluginPartsTranscripts::initTestCase()
{
	QVERIFY(ObsFixture::start(true));
	// A failure in initTestCase() keeps Qt Test from running the test functions, so a host without
	// video ends the class here instead of failing later at the outputs.
	QVERIFY(ObsFixture::hasVideo());
	TestOutput::registerType();
}

void TestPluginPartsTranscripts::cleanupTestCase()
{
	ObsFixture::stop();
}

// Call this before the session starts. A null folder turns the transcript files off, while any
// other string, even an empty one, turns them on; that is why callers pass QString() for no files.
// A null closed caption language means off. English is spoken, and Spanish has captions without
// dubbing.
void TestPluginPartsTranscripts::configure(ControllerHarness &h, const QString &folder,
					   const QString &closedCaptionLanguage)
{
	h.parts.settings().setSourceLanguage(kEnglish);
	h.parts.settings().setLanguageTargets({{kSpanish, LanguageTarget{false, true}}});
	h.parts.settings().setTranscriptFolder(folder);
	h.parts.settings().setTranscriptFiles(!folder.isNull());
	h.parts.settings().setStreamCaptionLanguage(closedCaptionLanguage);
}

void TestPluginPartsTranscripts::waitForDisconnect(ControllerHarness &h)
{
	// The spy has to exist before the stop, or a state change emitted during the call would be
	// missed. The session must still be up: with no change to see, the wait runs into its timeout.
	// A failure returns from this helper only, so the calling test runs on, though it is marked as
	// failed.
	QSignalSpy states(&h.parts.session(), &ParlantaPlugin::wsStateChanged);
	h.parts.session().stopSession();
	QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).value<WsState>() == WsState::Disconnected,
				 kWaitMs);
}

void TestPluginPartsTranscripts::sessionWritesFilesOfCaptionsAndTranscript()
{
	QTemporaryDir folder;
	ControllerHarness h;
	configure(h, folder.path(), QString());
	QVERIFY(h.startAuthenticated());
	QVERIFY(h.parts.transcripts());

	QSignalSpy shown(h.parts.captions(), &CaptionManager::captionShown);
	h.server.sendJson(transcriptMessage(QStringLiteral("Hello, \"everyone\" & welcome")));
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("Hola <a todos> & bienvenidos"), 0.5));
	// The second caption is sent only once the first is on show, so that it really has to wait
	// behind it.
	QVERIFY(shown.wait(kWaitMs));
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("¿Qué tal?"), 0.5));
	// The second caption waits behind the first, which is cut short so that
	// the second is up 1.5 s after it came.
	QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, kWaitMs);
	// The spoken language's transcript has a track name of its own, made by transcriptTrack(),
	// which keeps it apart from a caption track of the same language.
	const QString spanishSrt = h.parts.transcripts()->filePath(kSpanish, "srt");
	const QString englishVtt = h.parts.transcripts()->filePath(TranscriptWriter::transcriptTrack(kEnglish), "vtt");
	// The stop ends the session in the middle of the second caption: it is written then.
	waitForDisconnect(h);
	QVERIFY(!h.parts.transcripts());

	const SubtitleFile spanish = SubtitleFile::readSrt(spanishSrt);
	QVERIFY2(spanish.valid, qPrintable(spanish.error));
	QCOMPARE(spanish.cues.size(), 2);
	// Angle brackets and ampersands mean something in subtitle files, so the text has to survive
	// the trip through the file unchanged.
	QCOMPARE(spanish.cues[0].text, QStringLiteral("Hola <a todos> & bienvenidos"));
	QCOMPARE(spanish.cues[1].text, QStringLiteral("¿Qué tal?"));
	// End minus start is the time the first caption was on show. It may fall 100 ms short of
	// kCatchUpMs or exceed it by 500 ms, which leaves room for timers and message delivery.
	const qint64 firstShownMs = spanish.cues[0].endMs - spanish.cues[0].startMs;
	QVERIFY2(firstShownMs >= CaptionManager::kCatchUpMs - 100 && firstShownMs <= CaptionManager::kCatchUpMs + 500,
		 qPrintable(QString::number(firstShownMs)));
	// The cues touch: the moment the second caption replaces the first is both the end of one and
	// the start of the other.
	QCOMPARE(spanish.cues[1].startMs, spanish.cues[0].endMs);

	const SubtitleFile english = SubtitleFile::readVtt(englishVtt);
	QVERIFY2(english.valid, qPrintable(english.error));
	QCOMPARE(english.cues.size(), 1);
	QCOMPARE(english.cues[0].text, QStringLiteral("Hello, \"everyone\" & welcome"));
	QVERIFY(english.cues[0].startMs <= spanish.cues[0].startMs);
	// Two tracks, the Spanish captions and the English transcript, each as SRT and VTT: 2 × 2 = 4
	// files.
	QCOMPARE(QDir(folder.path()).entryList(QDir::Files).size(), 4);
}

void TestPluginPartsTranscripts::recordingStartBeginsFilesTimedFromIt()
{
	QTemporaryDir folder;
	ControllerHarness h;
	configure(h, folder.path(), QString());
	QVERIFY(h.startAuthenticated());
	QSignalSpy shown(h.parts.captions(), &CaptionManager::captionShown);
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("antes"), 0.5));
	QVERIFY(shown.wait(kWaitMs));
	const QString before = h.parts.transcripts()->filePath(kSpanish, "srt");

	// Within the same second as the session's start: the first set must stay.
	h.parts.onFrontendEvent(OBS_FRONTEND_EVENT_RECORDING_STARTED);
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("después"), 0.5));
	QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 2, kWaitMs);
	const QString after = h.parts.transcripts()->filePath(kSpanish, "srt");
	waitForDisconnect(h);

	QVERIFY(before != after);
	const SubtitleFile first = SubtitleFile::readSrt(before);
	const SubtitleFile second = SubtitleFile::readSrt(after);
	QVERIFY2(first.valid && second.valid, qPrintable(first.error + second.error));
	// Each caption may stand in one set only: "antes" must not be carried into the recording's
	// files, nor "después" written to the first set.
	QCOMPARE(first.cues.size(), 1);
	QCOMPARE(first.cues[0].text, QStringLiteral("antes"));
	QCOMPARE(second.cues.size(), 1);
	QCOMPARE(second.cues[0].text, QStringLiteral("después"));
	// The second caption waited behind the first (1.5 s at most), counted from the recording's start.
	QVERIFY2(second.cues[0].startMs <= 2300, qPrintable(QString::number(second.cues[0].startMs)));
}

// The test sends both an English transcript and a Spanish caption for every row. A row that
// expects one line therefore also shows that the other language is kept out. French is not among
// the languages that configure() sets, so choosing it yields nothing, just as off does.
void TestPluginPartsTranscripts::closedCaptionsCarryTheChosenLanguage_data()
{
	QTest::addColumn<QString>("language");
	QTest::addColumn<bool>("outputActive");
	QTest::addColumn<QStringList>("taken");
	QTest::newRow("a caption language") << kSpanish << true << QStringList{"Hola a todos"};
	QTest::newRow("the spoken language's transcript") << kEnglish << true << QStringList{"Hello everyone"};
	QTest::newRow("off") << QString() << true << QStringList();
	QTest::newRow("a language with no captions") << QStringLiteral("fr") << true << QStringList();
	QTest::newRow("no active output") << kSpanish << false << QStringList();
}

void TestPluginPartsTranscripts::closedCaptionsCarryTheChosenLanguage()
{
	QFETCH(QString, language);
	QFETCH(bool, outputActive);
	QFETCH(QStringList, taken);

	ControllerHarness h;
	configure(h, QString(), language);
	OBSOutputAutoRelease output = TestOutput::create("stream", outputActive);
	QVERIFY(output);
	QTRY_COMPARE(obs_output_active(output), outputActive);
	// Each call hands out a new list with its own reference to the output. The list's elements
	// release those references, so the test's reference stays untouched.
	h.parts.setClosedCaptionOutputs([&output] {
		std::vector<OBSOutputAutoRelease> outputs;
		outputs.emplace_back(obs_output_get_ref(output));
		return outputs;
	});
	QVERIFY(h.startAuthenticated());

	LogCapture log;
	QSignalSpy shown(h.parts.captions(), &CaptionManager::captionShown);
	// The transcript goes first. Messages arrive in the order sent, so once the caption is shown
	// the transcript has been handled too, and the log can be compared without another wait.
	h.server.sendJson(transcriptMessage(QStringLiteral("Hello everyone")));
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("Hola a todos"), 1.0));
	QVERIFY(shown.wait(kWaitMs));
	QCOMPARE(TestOutput::captionsTaken(log), taken);
	obs_output_force_stop(output);
}

void TestPluginPartsTranscripts::badFolderWarnsOnceAndTheSessionGoesOn()
{
	QTemporaryDir parent;
	// The parent folder exists but this one is never created, so the missing folder is the only
	// thing wrong.
	const QString missing = parent.filePath("removed");
	ControllerHarness h;
	configure(h, missing, kSpanish);
	LogCapture log;
	QVERIFY(h.startAuthenticated());

	QSignalSpy shown(h.parts.captions(), &CaptionManager::captionShown);
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("sigue"), 0.5));
	h.server.sendJson(transcriptMessage(QStringLiteral("goes on")));
	QVERIFY(shown.wait(kWaitMs));
	QCOMPARE(shown.first().at(1).toString(), QStringLiteral("sigue"));
	QCOMPARE(h.parts.session().wsState(), WsState::Connected);
	waitForDisconnect(h);
	// Counted after the disconnect, so that a caption, a transcript and the closing of the session
	// have each had the chance to repeat the warning.
	QCOMPARE(log.count(QStringLiteral("cannot be used (No such file or directory)")), 1);
	QVERIFY(!QDir(missing).exists());
}

void TestPluginPartsTranscripts::wordsWhileSpeakingReachOnlyTheSpokenLanguage_data()
{
	QTest::addColumn<bool>("enabled");
	QTest::newRow("on") << true;
	QTest::newRow("off, as by default") << false;
}

// The spoken language's caption source rolls the words up as they are
// recognised; a translated language waits for its caption.
void TestPluginPartsTranscripts::wordsWhileSpeakingReachOnlyTheSpokenLanguage()
{
	QFETCH(bool, enabled);
	ControllerHarness h;
	configure(h, QString(), QString());
	// This replaces the targets from configure(), so Spanish has to be listed again. English gets
	// a caption source here although it is the spoken language.
	h.parts.settings().setLanguageTargets(
		{{kEnglish, LanguageTarget{false, true}}, {kSpanish, LanguageTarget{false, true}}});
	h.parts.settings().setShowWordsWhileSpeaking(enabled);
	QVERIFY(h.startAuthenticated());
	QSignalSpy updated(&h.parts.session(), &ParlantaPlugin::transcriptUpdated);
	// Reads the text back from the settings the source holds, and so sees words that captionShown
	// might not report.
	const auto shownOn = [&h](const QString &language) {
		OBSDataAutoRelease settings =
			obs_source_get_settings(h.parts.captions()->captionStates().value(language).source);
		return CaptionLook::fromSettings(settings).text;
	};

	h.server.sendJson(QJsonDocument(QJsonObject{{"type", "transcript_interim"}, {"text", "hello every"}})
				  .toJson(QJsonDocument::Compact));
	// The wait is on the session's signal because it comes in both rows; with the setting off
	// there is no change on a caption source to wait for.
	QVERIFY(updated.wait(kWaitMs));

	QCOMPARE(shownOn(kEnglish), enabled ? QStringLiteral("hello every") : QString());
	QCOMPARE(shownOn(kSpanish), QString());
	waitForDisconnect(h);
}

void TestPluginPartsTranscripts::filteredWordsReachNoOutput_data()
{
	QTest::addColumn<QString>("mode");
	QTest::addColumn<QString>("interim");
	QTest::addColumn<QString>("transcript");
	QTest::addColumn<QString>("caption");
	// Masking keeps the first letter, with its case, and puts a star for each of the others:
	// "DARN" becomes "D***", and the nine letters of "cablecito" become "c" and eight stars. The
	// word "cable" stays whole, since it is only the beginning of a listed word.
	QTest::newRow("masked") << QStringLiteral("mask") << QStringLiteral("oh D***")
				<< QStringLiteral("Oh d***, the cable") << QStringLiteral("Vaya, el c******** Acme");
	// Removing a word takes one neighbouring space with it: "oh DARN" leaves "oh" with no trailing
	// space, and "Oh darn, the cable" keeps its comma directly after "Oh".
	QTest::newRow("removed") << QStringLiteral("remove") << QStringLiteral("oh") << QStringLiteral("Oh, the cable")
				 << QStringLiteral("Vaya, el Acme");
}

// One list for every output: the caption source, the closed captions, the
// transcript files and the dock's transcript (the session control's signals).
void TestPluginPartsTranscripts::filteredWordsReachNoOutput()
{
	QFETCH(QString, mode);
	QFETCH(QString, interim);
	QFETCH(QString, transcript);
	QFETCH(QString, caption);
	QTemporaryDir folder;
	ControllerHarness h;
	configure(h, folder.path(), kSpanish);
	// The listed words differ in case from the text on purpose: "CABLECITO" has to catch
	// "cablecito", and "darn" has to catch "DARN".
	h.parts.settings().setWordFilter({QStringLiteral("darn"), QStringLiteral("CABLECITO")}, mode);
	OBSOutputAutoRelease output = TestOutput::create("stream", true);
	QTRY_VERIFY(obs_output_active(output));
	h.parts.setClosedCaptionOutputs([&output] {
		std::vector<OBSOutputAutoRelease> outputs;
		outputs.emplace_back(obs_output_get_ref(output));
		return outputs;
	});
	QVERIFY(h.startAuthenticated());
	LogCapture log;
	QSignalSpy updated(&h.parts.session(), &ParlantaPlugin::transcriptUpdated);
	QSignalSpy finished(&h.parts.session(), &ParlantaPlugin::transcriptFinished);
	QSignalSpy shown(h.parts.captions(), &CaptionManager::captionShown);

	h.server.sendJson(QJsonDocument(QJsonObject{{"type", "transcript_interim"}, {"text", "oh DARN"}})
				  .toJson(QJsonDocument::Compact));
	h.server.sendJson(transcriptMessage(QStringLiteral("Oh darn, the cable")));
	h.server.sendJson(captionMessage(kSpanish, QStringLiteral("Vaya, el cablecito Acme"), 1.0));
	QVERIFY(shown.wait(kWaitMs));
	QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty() && !updated.isEmpty(), kWaitMs);
	const QString spanishSrt = h.parts.transcripts()->filePath(kSpanish, "srt");
	const QString englishSrt = h.parts.transcripts()->filePath(TranscriptWriter::transcriptTrack(kEnglish), "srt");

	QCOMPARE(updated.last().at(0).toString(), interim);
	QCOMPARE(finished.last().at(0).toString(), transcript);
	QCOMPARE(shown.last().at(1).toString(), caption);
	// Borrowed from the manager's state, so it is not released here. The settings below come with
	// a reference of their own, which the wrapper drops.
	obs_source_t *source = h.parts.captions()->captionStates().value(kSpanish).source;
	QVERIFY(source);
	OBSDataAutoRelease settings = obs_source_get_settings(source);
	QCOMPARE(CaptionLook::fromSettings(settings).text, caption);
	// Spanish is the chosen closed caption language, so the filtered caption is the one line the
	// output takes, without the English words.
	QCOMPARE(TestOutput::captionsTaken(log), QStringList{caption});
	waitForDisconnect(h);
	const SubtitleFile spanish = SubtitleFile::readSrt(spanishSrt);
	const SubtitleFile english = SubtitleFile::readSrt(englishSrt);
	QVERIFY2(spanish.valid && english.valid, qPrintable(spanish.error + english.error));
	QCOMPARE(spanish.cues.size(), 1);
	QCOMPARE(spanish.cues[0].text, caption);
	QCOMPARE(english.cues.size(), 1);
	QCOMPARE(english.cues[0].text, transcript);
	obs_output_force_stop(output);
}

QTEST_MAIN(TestPluginPartsTranscripts)
#include "tst_plugin_parts_transcripts.moc"
