// SPDX-License-Identifier: GPL-2.0-or-later
// Transcript files: both formats read back by a strict reader (and by ffmpeg),
// cue times against a clock, texts kept character for character, files
// complete after the process is killed during a cue, whole cues in both files
// or in neither on a full disk and at a file size limit, writing resumed when
// there is room again, planted symbolic links not followed, and folders that
// cannot be written.
#include <algorithm>
#include <memory>

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "captions/transcript_writer.h"
#include "support/log_capture.h"
#include "support/subtitle_file.h"

namespace {

const QString kGerman = QStringLiteral("de");
// Stops at the opening parenthesis, so a count of it alone finds the warning whatever its reason;
// a test appends the reason and ")" to pin the full wording.
const QString kBadFolderWarning = QStringLiteral("cannot be used (");
// Coarse timers fire up to 5 % early; a loaded machine (or the sanitizers) makes them late.
constexpr qint64 kEarlyMs = 30;
constexpr qint64 kLateMs = 400;
// A ceiling for polling, not an expected duration: the QTRY macros return as soon as their
// condition holds, so raising it costs nothing on a passing run.
constexpr int kWaitMs = 5000;

// The window is lopsided: an expected 300 ms accepts 270 to 700. QVERIFY2 returns from this helper
// alone, so after a failure the calling test still runs on to its next line.
void verifyNear(qint64 actualMs, qint64 expectedMs)
{
	QVERIFY2(actualMs >= expectedMs - kEarlyMs && actualMs <= expectedMs + kLateMs,
		 qPrintable(QStringLiteral("%1 ms, expected about %2 ms").arg(actualMs).arg(expectedMs)));
}

// Sorted by name, so the .srt of a track comes before its .vtt; tests that take the first entry as
// the SubRip file depend on that. A folder that does not exist gives an empty list.
QStringList filesIn(const QString &folder)
{
	return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// Counts lines, not occurrences: the prefix in the middle of a line does not count, which keeps
// log text that contains the same word out of the tally.
qsizetype linesStartingWith(const QString &output, const QString &prefix)
{
	const QStringList lines = output.split(QLatin1Char('\n'));
	return std::count_if(lines.cbegin(), lines.cend(),
			     [&prefix](const QString &line) { return line.startsWith(prefix); });
}

}

// Most tests drive one writer and read its files back through SubtitleFile. A cue ends when the
// next one begins on its track, at endCue(), at its planned time, at finish() or when the writer
// is destroyed. Planned ends need a running event loop, which the QTRY macros provide; the other
// ends take effect without one.
class TestTranscriptWriter : public QObject {
	Q_OBJECT

private slots:
	void init();

	void cueTimesInBothForms_data();
	void cueTimesInBothForms();
	void cuesCarryTheTimesTheyWereShown();
	void plannedDurationEndsACueUnlessReplacedSooner();
	void textIsKeptCharacterForCharacter_data();
	void textIsKeptCharacterForCharacter();
	void filesAreNamedAfterStartTimeAndTrack();
	void aSecondSetInTheSameSecondKeepsTheFirst();
	void recordingOffsetMovesTheTimeline();
	void filesAreCompleteAfterAKillDuringACue();
	void cuesThatCannotBeWrittenAreLostFromBothFiles_data();
	void cuesThatCannotBeWrittenAreLostFromBothFiles();
	void plantedSymlinkIsNotFollowed_data();
	void plantedSymlinkIsNotFollowed();
	void badFolderWarnsOnceAndDropsCues_data();
	void badFolderWarnsOnceAndDropsCues();
	void linkToNowhereUnderTheNextNameIsPassedOver();
	void folderRemovedDuringTheSessionIsNoticed_data();
	void folderRemovedDuringTheSessionIsNoticed();

private:
	// Replaced before every test function and data row, so file names and counts start from an
	// empty folder. Destroying it deletes whatever a test left inside.
	std::unique_ptr<QTemporaryDir> folder;
};

void TestTranscriptWriter::init()
{
	folder = std::make_unique<QTemporaryDir>();
	QVERIFY(folder->isValid());
}

void TestTranscriptWriter::cueTimesInBothForms_data()
{
	QTest::addColumn<qint64>("ms");
	QTest::addColumn<QString>("srt");
	QTest::addColumn<QString>("vtt");
	// The casts are needed: a value streamed into a row must have exactly the column's type, and a
	// plain 0 would be an int.
	QTest::newRow("zero") << qint64(0) << "00:00:00,000" << "00:00:00.000";
	// 3723004 is 1 × 3600000 + 2 × 60000 + 3 × 1000 + 4, a different digit in each field, so
	// swapped fields or missing zero padding would show.
	QTest::newRow("every field") << qint64(3723004) << "01:02:03,004" << "01:02:03.004";
	// Hours neither wrap at 24 nor stop at two digits: 100 × 3600000 ms gives 100 hours, and the
	// remaining 59999 ms are 59.999 seconds.
	QTest::newRow("a day and more") << qint64(100) * 3600000 + 59999 << "100:00:59,999" << "100:00:59.999";
	QTest::newRow("negative is zero") << qint64(-5) << "00:00:00,000" << "00:00:00.000";
}

void TestTranscriptWriter::cueTimesInBothForms()
{
	QFETCH(qint64, ms);
	QFETCH(QString, srt);
	QFETCH(QString, vtt);
	QCOMPARE(TranscriptWriter::srtTime(ms), srt);
	QCOMPARE(TranscriptWriter::vttTime(ms), vtt);
}

void TestTranscriptWriter::cuesCarryTheTimesTheyWereShown()
{
	TranscriptWriter writer(folder->path(), QDateTime::currentDateTime(), 0);
	QElapsedTimer clock;
	clock.start();
	writer.beginCue(kGerman, QStringLiteral("eins"));
	// Both timers fire while the QTRY waits below run the event loop. Passing the writer as
	// context drops a pending call if the writer is destroyed first, as happens when a check
	// returns early.
	QTimer::singleShot(300, &writer, [&writer] { writer.beginCue(kGerman, QStringLiteral("zwei")); });
	QTimer::singleShot(700, &writer, [&writer] { writer.endCue(kGerman); });

	// Each cue is in the file as soon as it ends, before the session finishes.
	const QString srtPath = writer.filePath(kGerman, QStringLiteral("srt"));
	// Exactly one cue is there only between about 300 ms, when "zwei" replaces "eins", and 700 ms,
	// when "zwei" ends. Moving the timers closer together could make the polling miss that state.
	QTRY_COMPARE_WITH_TIMEOUT(SubtitleFile::readSrt(srtPath).cues.size(), 1, kWaitMs);
	QTRY_COMPARE_WITH_TIMEOUT(SubtitleFile::readSrt(srtPath).cues.size(), 2, kWaitMs);

	for (const SubtitleFile &file :
	     {SubtitleFile::readSrt(srtPath), SubtitleFile::readVtt(writer.filePath(kGerman, QStringLiteral("vtt")))}) {
		QVERIFY2(file.valid, qPrintable(file.error));
		QCOMPARE(file.cues.size(), 2);
		QCOMPARE(file.cues[0].text, QStringLiteral("eins"));
		QCOMPARE(file.cues[1].text, QStringLiteral("zwei"));
		verifyNear(file.cues[0].startMs, 0);
		verifyNear(file.cues[0].endMs, 300);
		// Exact, unlike the checks around it: one instant both ends the first cue and starts the
		// second, so there must be neither gap nor overlap.
		QCOMPARE(file.cues[1].startMs, file.cues[0].endMs);
		verifyNear(file.cues[1].endMs, 700);
	}
}

void TestTranscriptWriter::plannedDurationEndsACueUnlessReplacedSooner()
{
	TranscriptWriter writer(folder->path(), QDateTime::currentDateTime(), 0);
	const QString track = TranscriptWriter::transcriptTrack(QStringLiteral("en"));
	writer.beginCue(track, QStringLiteral("ends by itself"), 400);
	const QString srtPath = writer.filePath(track, QStringLiteral("srt"));
	QTRY_COMPARE_WITH_TIMEOUT(SubtitleFile::readSrt(srtPath).cues.size(), 1, kWaitMs);
	const SubtitleCue first = SubtitleFile::readSrt(srtPath).cues[0];
	// Compares the length, not the end time, because a cue starts a little after the writer's own
	// time zero.
	verifyNear(first.endMs - first.startMs, 400);

	// A cue replaced before its time ends where the next begins.
	writer.beginCue(track, QStringLiteral("cut short"), 5000);
	// Replaces the 5000 ms cue after about 200 ms, and the new one then ends by itself after 300
	// ms. All three cues are therefore in the file after about half a second, well inside the
	// wait.
	QTimer::singleShot(200, &writer, [&writer, track] { writer.beginCue(track, QStringLiteral("next"), 300); });
	QTRY_COMPARE_WITH_TIMEOUT(SubtitleFile::readSrt(srtPath).cues.size(), 3, kWaitMs);
	const QList<SubtitleCue> cues = SubtitleFile::readSrt(srtPath).cues;
	verifyNear(cues[1].endMs - cues[1].startMs, 200);
	QCOMPARE(cues[2].startMs, cues[1].endMs);
	verifyNear(cues[2].endMs - cues[2].startMs, 300);
}

void TestTranscriptWriter::textIsKeptCharacterForCharacter_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("shown");
	QTest::newRow("accents and scripts") << QStringLiteral("Ça coûte 5 € — 日本語, Ελληνικά, עברית 🎉")
					     << QStringLiteral("Ça coûte 5 € — 日本語, Ελληνικά, עברית 🎉");
	// An arrow inside a cue could be taken for a timing line and <i> for formatting. The expected
	// text equals the input, so any escaping in the file has to be undone on reading.
	QTest::newRow("markup characters") << QStringLiteral("a < b && c > d --> <i>not italic</i>")
					   << QStringLiteral("a < b && c > d --> <i>not italic</i>");
	// Text put through QString::arg() before another argument would have its own %1 or %2
	// replaced; here they must come out as typed.
	QTest::newRow("placeholders") << QStringLiteral("100 %1 %2 done") << QStringLiteral("100 %1 %2 done");
	// The empty line, the line of spaces and the trailing break all go, while the single break
	// between the two lines of text stays.
	QTest::newRow("blank lines would end the cue")
		<< QStringLiteral("line one\n\n  \nline two\n") << QStringLiteral("line one\nline two");
}

void TestTranscriptWriter::textIsKeptCharacterForCharacter()
{
	QFETCH(QString, text);
	QFETCH(QString, shown);
	{
		// The block matters: destroying the writer ends the open cue "after", which makes it the
		// second cue counted below. That cue also shows that the tested text did not spoil what
		// follows it.
		TranscriptWriter writer(folder->path(), QDateTime::currentDateTime(), 0);
		writer.beginCue(kGerman, text);
		writer.beginCue(kGerman, QStringLiteral("after"));
	}
	const QStringList names = filesIn(folder->path());
	QCOMPARE(names.size(), 2);
	for (const QString &name : names) {
		const QString path = folder->filePath(name);
		const SubtitleFile file = name.endsWith(QStringLiteral(".srt")) ? SubtitleFile::readSrt(path)
										: SubtitleFile::readVtt(path);
		QVERIFY2(file.valid, qPrintable(name + ": " + file.error));
		QCOMPARE(file.cues.size(), 2);
		QCOMPARE(file.cues[0].text, shown);
	}
}

void TestTranscriptWriter::filesAreNamedAfterStartTimeAndTrack()
{
	// A fixed start time makes the names predictable: they come from the time handed to the
	// writer, not from the clock when a cue arrives.
	const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
	TranscriptWriter writer(folder->path(), start, 0);
	writer.beginCue(kGerman, QStringLiteral("Hallo"));
	writer.beginCue(TranscriptWriter::transcriptTrack(QStringLiteral("en")), QStringLiteral("Hello"));
	// Ends the open cues of both tracks. Each track has its own pair of files, hence four names,
	// and beginning a cue on one track does not end the other's.
	writer.finish();
	QCOMPARE(filesIn(folder->path()), (QStringList{
						  "parlanta-2026-03-04_05-06-07-de.srt",
						  "parlanta-2026-03-04_05-06-07-de.vtt",
						  "parlanta-2026-03-04_05-06-07-en-transcript.srt",
						  "parlanta-2026-03-04_05-06-07-en-transcript.vtt",
					  }));
}

void TestTranscriptWriter::aSecondSetInTheSameSecondKeepsTheFirst()
{
	const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
	// Each pass destroys its writer before the next begins, so the first set is complete on disk
	// when the second one looks for a name. The "_2" goes after the time and before the track.
	for (const QString &text : {QStringLiteral("first"), QStringLiteral("second")}) {
		TranscriptWriter writer(folder->path(), start, 0);
		writer.beginCue(kGerman, text);
	}
	QCOMPARE(filesIn(folder->path()), (QStringList{
						  "parlanta-2026-03-04_05-06-07-de.srt",
						  "parlanta-2026-03-04_05-06-07-de.vtt",
						  "parlanta-2026-03-04_05-06-07_2-de.srt",
						  "parlanta-2026-03-04_05-06-07_2-de.vtt",
					  }));
	QCOMPARE(SubtitleFile::readSrt(folder->filePath("parlanta-2026-03-04_05-06-07-de.srt")).cues[0].text,
		 QStringLiteral("first"));
}

void TestTranscriptWriter::recordingOffsetMovesTheTimeline()
{
	// One hour and two seconds: the cue should start near 01:00:02.000 although the writer itself
	// has only just been created. A recording already under way thus matches the cue times.
	constexpr qint64 kRecordingRanMs = 3600000 + 2000;
	TranscriptWriter writer(folder->path(), QDateTime::currentDateTime(), kRecordingRanMs);
	writer.beginCue(kGerman, QStringLiteral("late"));
	writer.finish();
	const SubtitleFile file = SubtitleFile::readVtt(writer.filePath(kGerman, QStringLiteral("vtt")));
	QVERIFY2(file.valid, qPrintable(file.error));
	QCOMPARE(file.cues.size(), 1);
	verifyNear(file.cues[0].startMs, kRecordingRanMs);
}

void TestTranscriptWriter::filesAreCompleteAfterAKillDuringACue()
{
	QProcess child;
	child.start(QStringLiteral(TRANSCRIPT_WRITER_CHILD), {"kill", folder->path()});
	QVERIFY(child.waitForStarted());
	QByteArray output;
	// Output is collected with += because each read empties the buffer and "ready" may arrive in
	// pieces. The wait also ends when the child exits, so an early death is caught at once by the
	// state check that follows.
	QTRY_VERIFY_WITH_TIMEOUT((output += child.readAllStandardOutput()).contains("ready") ||
					 child.state() == QProcess::NotRunning,
				 kWaitMs);
	QCOMPARE(child.state(), QProcess::Running);
	child.kill(); // SIGKILL: no destructor, no flush at exit
	QVERIFY(child.waitForFinished());
	QCOMPARE(child.exitStatus(), QProcess::CrashExit);

	const QStringList names = filesIn(folder->path());
	QCOMPARE(names.size(), 2);
	for (const QString &name : names) {
		const QString path = folder->filePath(name);
		const bool srt = name.endsWith(QStringLiteral(".srt"));
		const SubtitleFile file = srt ? SubtitleFile::readSrt(path) : SubtitleFile::readVtt(path);
		QVERIFY2(file.valid, qPrintable(name + ": " + file.error));
		// The third reader-visible state would be a half-written cue; the exact count together
		// with the validity check rules that out in both formats.
		QCOMPARE(file.cues.size(), 2);
		QCOMPARE(file.cues[0].text, QStringLiteral("Erster Satz"));
		QCOMPARE(file.cues[1].text, QStringLiteral("Zweiter Satz"));
	}

	// A reader other than ours takes the SubRip file as well.
	const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
	// QSKIP reports the whole test as skipped, although the checks with our own reader have passed
	// by then. Keep this part last, so that a machine without ffmpeg still runs them.
	if (ffmpeg.isEmpty())
		QSKIP("ffmpeg is not installed");
	const QString srtPath = folder->filePath(names.first());
	QProcess convert;
	// The final "-" sends the converted text to standard output, and "-v error" limits the
	// messages to real errors.
	convert.start(ffmpeg, {"-v", "error", "-i", srtPath, "-f", "webvtt", "-"});
	QVERIFY(convert.waitForFinished(kWaitMs));
	QCOMPARE(convert.exitCode(), 0);
	const QString converted = QString::fromUtf8(convert.readAllStandardOutput());
	QVERIFY2(converted.contains("Erster Satz") && converted.contains("Zweiter Satz"), qPrintable(converted));
	// Relies on the contains() checks before it: indexOf() gives -1 for missing text, which would
	// pass as "earlier".
	QVERIFY(converted.indexOf("Erster Satz") < converted.indexOf("Zweiter Satz"));
}

void TestTranscriptWriter::cuesThatCannotBeWrittenAreLostFromBothFiles_data()
{
	QTest::addColumn<QString>("mode");
	QTest::addColumn<QString>("reason");
	QTest::addColumn<QStringList>("written");
	// The long second cue is cut short in the .srt by the full disk.
	QTest::newRow("full disk")
		<< "full-disk" << "No space left on device" << QStringList{"Erster Satz", "Dritter Satz"};
	// The second cue fits the .srt but not the .vtt.
	QTest::newRow("file size limit") << "file-size" << "File too large" << QStringList{"Eins", "Drei"};
}

// The child's second cue cannot be written; its third is, after there is room again.
void TestTranscriptWriter::cuesThatCannotBeWrittenAreLostFromBothFiles()
{
	QFETCH(QString, mode);
	QFETCH(QString, reason);
	QFETCH(QStringList, written);
	QProcess child;
	child.start(QStringLiteral(TRANSCRIPT_WRITER_CHILD), {mode, folder->path()});
	QVERIFY(child.waitForFinished(kWaitMs));
	const QString output = QString::fromUtf8(child.readAllStandardOutput());
	// Comes before the check for exit code 0, since 77 is how the child says that the condition
	// could not be set up; otherwise such a system would show a failure instead of a skip.
	if (child.exitStatus() == QProcess::NormalExit && child.exitCode() == 77)
		QSKIP("this system does not let the child make its condition");
	QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, qPrintable(output));

	// Said once, with the system's reason, and once that it is written again.
	QCOMPARE(linesStartingWith(output, QStringLiteral("failed ")), 1);
	// The colon before and the line break after pin the reason as the end of the child's line, so
	// extra text behind it would fail.
	QVERIFY2(output.contains(QStringLiteral(": %1\n").arg(reason)), qPrintable(output));
	QCOMPARE(linesStartingWith(output, QStringLiteral("resumed ")), 1);
	QCOMPARE(output.count(QStringLiteral("cannot write transcript file")), 1);
	QVERIFY2(output.contains(QStringLiteral("%1; its cues are lost").arg(reason)), qPrintable(output));

	const QStringList names = filesIn(folder->path());
	QCOMPARE(names.size(), 2);
	QList<SubtitleCue> cues[2];
	for (int i = 0; i < 2; ++i) {
		const QString path = folder->filePath(names[i]);
		const SubtitleFile file = i == 0 ? SubtitleFile::readSrt(path) : SubtitleFile::readVtt(path);
		QVERIFY2(file.valid, qPrintable(names[i] + ": " + file.error));
		QStringList texts;
		for (const SubtitleCue &cue : file.cues)
			texts << cue.text;
		// The exact list proves both halves: the middle cue is absent from this file, and the one
		// after it was written once there was room. A file that lost a different cue from its
		// partner fails here.
		QCOMPARE(texts, written);
		cues[i] = file.cues;
	}
	// Both lists are known to have the length of "written" by now, so the indexes are in range.
	// Matching times show that the two files hold the same cues, not just the same texts.
	for (int i = 0; i < written.size(); ++i) {
		QCOMPARE(cues[0][i].startMs, cues[1][i].startMs);
		QCOMPARE(cues[0][i].endMs, cues[1][i].endMs);
	}
}

void TestTranscriptWriter::plantedSymlinkIsNotFollowed_data()
{
	QTest::addColumn<QString>("extension");
	QTest::addColumn<bool>("dangling");
	QTest::newRow("at the .srt, to a file") << "srt" << false;
	QTest::newRow("at the .vtt, to a file") << "vtt" << false;
	// Following it would make a file where the link points.
	QTest::newRow("at the .srt, to no file") << "srt" << true;
}

// Another local user who guesses the next file name plants a link there.
void TestTranscriptWriter::plantedSymlinkIsNotFollowed()
{
	QFETCH(QString, extension);
	QFETCH(bool, dangling);
	QTemporaryDir elsewhere;
	QVERIFY(elsewhere.isValid());
	const QString target = elsewhere.filePath(QStringLiteral("precious"));
	const QByteArray precious("not to be overwritten\n");
	if (!dangling) {
		QFile file(target);
		QVERIFY(file.open(QIODevice::WriteOnly));
		QCOMPARE(file.write(precious), precious.size());
	}

	// The writer comes before the link on purpose: filePath() already has the name settled, so the
	// planted link makes the write fail. A link present before the writer is built is passed over
	// instead, as linkToNowhereUnderTheNextNameIsPassedOver() shows.
	TranscriptWriter writer(folder->path(), QDateTime::currentDateTime(), 0);
	const QString link = writer.filePath(kGerman, extension);
	QVERIFY(QFile::link(target, link));
	QSignalSpy failures(&writer, &TranscriptWriter::writeFailed);
	LogCapture log;
	writer.beginCue(kGerman, QStringLiteral("eins"));
	writer.beginCue(kGerman, QStringLiteral("zwei"));
	writer.finish();

	// The link must also survive: removing it and creating a file in its place would leave the
	// target intact but still fail here.
	QVERIFY(QFileInfo(link).isSymLink());
	if (dangling) {
		QVERIFY(!QFileInfo::exists(target));
	} else {
		QFile file(target);
		QVERIFY(file.open(QIODevice::ReadOnly));
		QCOMPARE(file.readAll(), precious);
	}
	// Two cues are lost, yet there is one signal and one log line, carrying the path of the
	// blocked file rather than that of its partner.
	QCOMPARE(failures.size(), 1);
	QCOMPARE(failures[0][0].toString(), link);
	QCOMPARE(failures[0][1].toString(), QStringLiteral("File exists"));
	QCOMPARE(log.count(QStringLiteral("cannot write transcript file %1: File exists").arg(link)), 1);
	// The pair stays in step: no cue reached the other file either.
	const QString srtPath = writer.filePath(kGerman, QStringLiteral("srt"));
	// The .srt is created before the .vtt. A blocked .vtt therefore leaves a valid .srt without
	// cues, while a blocked .srt means that the .vtt is not created at all.
	if (extension == "vtt") {
		const SubtitleFile srt = SubtitleFile::readSrt(srtPath);
		QVERIFY2(srt.valid, qPrintable(srt.error));
		QCOMPARE(srt.cues.size(), 0);
	} else {
		QVERIFY(!QFileInfo::exists(writer.filePath(kGerman, QStringLiteral("vtt"))));
	}
}

void TestTranscriptWriter::badFolderWarnsOnceAndDropsCues_data()
{
	QTest::addColumn<QString>("kind");
	QTest::addColumn<QString>("reason");
	QTest::newRow("missing") << "missing" << "No such file or directory";
	QTest::newRow("a file, not a folder") << "file" << "Not a directory";
	QTest::newRow("not set") << "empty" << "no folder is set";
	// Its name on disk has bytes that are no UTF-8: it is there, and writable, but cannot be reached.
	QTest::newRow("name not valid UTF-8") << "bytes" << "its name is not valid UTF-8";
}

void TestTranscriptWriter::badFolderWarnsOnceAndDropsCues()
{
	QFETCH(QString, kind);
	QFETCH(QString, reason);
	QString path;
	if (kind == "bytes") {
		// A lone E9 byte at the end of a name is not valid UTF-8. The folder is made with mkdir()
		// because QDir takes a QString, which cannot carry that byte.
		const QByteArray name = QFile::encodeName(folder->path()) + "/caf\xe9";
		QVERIFY(::mkdir(name.constData(), 0700) == 0);
		path = QFile::decodeName(name);
	} else if (kind == "missing") {
		path = folder->filePath("no/such/folder");
	} else if (kind == "file") {
		path = folder->filePath("plain-file");
		QFile file(path);
		QVERIFY(file.open(QIODevice::WriteOnly));
	}
	// Capturing starts before the writer is built, so a warning given by the constructor counts
	// towards the single one allowed.
	LogCapture log;
	TranscriptWriter writer(path, QDateTime::currentDateTime(), 0);
	QVERIFY(!writer.isWritable());
	QCOMPARE(writer.unusableReason(), reason);
	writer.beginCue(kGerman, QStringLiteral("dropped"));
	writer.beginCue(kGerman, QStringLiteral("dropped too"), 10);
	writer.endCue(kGerman);
	writer.finish();
	QCOMPARE(log.count(kBadFolderWarning), 1);
	QCOMPARE(log.count(kBadFolderWarning + reason + QStringLiteral(")")), 1);
	// For "file" the one entry is the plain file made above. The other kinds must leave nothing,
	// so the writer does not create files elsewhere when its folder is unusable.
	QCOMPARE(filesIn(folder->path()).size(), kind == "file" ? 1 : 0);
}

// A link planted under the next set's name before the session, pointing
// nowhere, takes that name like a file would: the set takes the next one.
void TestTranscriptWriter::linkToNowhereUnderTheNextNameIsPassedOver()
{
	const QDateTime start(QDate(2026, 3, 4), QTime(5, 6, 7));
	const QString planted = folder->filePath(QStringLiteral("parlanta-2026-03-04_05-06-07-de.srt"));
	QVERIFY(QFile::link(folder->filePath(QStringLiteral("nowhere")), planted));
	TranscriptWriter writer(folder->path(), start, 0);
	QSignalSpy failures(&writer, &TranscriptWriter::writeFailed);
	writer.beginCue(kGerman, QStringLiteral("eins"));
	writer.finish();

	QVERIFY(failures.isEmpty());
	// Only the .srt name is taken, with no .vtt beside it, and that is enough to move the set on
	// to "_2".
	QCOMPARE(writer.filePath(kGerman, QStringLiteral("srt")),
		 folder->filePath(QStringLiteral("parlanta-2026-03-04_05-06-07_2-de.srt")));
	QCOMPARE(SubtitleFile::readSrt(writer.filePath(kGerman, QStringLiteral("srt"))).cues.size(), 1);
	QVERIFY(!QFileInfo::exists(folder->filePath(QStringLiteral("nowhere"))));
}

void TestTranscriptWriter::folderRemovedDuringTheSessionIsNoticed_data()
{
	QTest::addColumn<bool>("replaced");
	QTest::newRow("removed") << false;
	QTest::newRow("replaced by another of its name") << true;
}

// The open files would go on taking cues with no name left to find them by.
void TestTranscriptWriter::folderRemovedDuringTheSessionIsNoticed()
{
	QFETCH(bool, replaced);
	const QString session = folder->filePath(QStringLiteral("session"));
	QVERIFY(QDir().mkpath(session));
	TranscriptWriter writer(session, QDateTime::currentDateTime(), 0);
	QSignalSpy failures(&writer, &TranscriptWriter::writeFailed);
	// The second call ends "eins", so the files have taken a cue without trouble before the folder
	// goes; a failure seen later can only come from the removal.
	writer.beginCue(kGerman, QStringLiteral("eins"));
	writer.beginCue(kGerman, QStringLiteral("zwei"));
	QVERIFY(failures.isEmpty());

	QVERIFY(QDir(session).removeRecursively());
	if (replaced)
		QVERIFY(QDir().mkpath(session));
	LogCapture log;
	// No event loop runs between these calls, so the loss has to be noticed within them or in
	// finish(), not by a timer. However many cues follow, a single report is allowed.
	for (int i = 0; i < 13; ++i)
		writer.beginCue(kGerman, QStringLiteral("cue %1").arg(i));
	writer.finish();

	QCOMPARE(failures.size(), 1);
	QCOMPARE(failures[0][1].toString(), QStringLiteral("its folder %1 was removed or replaced").arg(session));
	QCOMPARE(log.count(QStringLiteral("was removed or replaced during the session")), 1);
	// In the "replaced" row this shows that no files were made in the new folder of the same name;
	// in the other row the missing folder simply lists as empty.
	QCOMPARE(filesIn(session).size(), 0);
}

QTEST_GUILESS_MAIN(TestTranscriptWriter)
#include "tst_transcript_writer.moc"
