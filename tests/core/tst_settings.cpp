// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file: what loads from files of every shape, what is written back,
// what becomes of a file that cannot be used, what each change tells, and
// what happens when the file cannot be written.
#include <algorithm>
#include <atomic>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "core/settings.h"
#include "core/settings_file.h"
#include "support/log_capture.h"

namespace {

// Drives Settings against real files below a temporary home folder that is made afresh before each
// test function and each data row. A test plants raw bytes with writeConfig(), loads or changes a
// Settings object, and then looks at the outcome from outside: through the getters, the JSON left
// on disk, the captured log lines and the signals. HOME has to point at the new folder before a
// Settings object looks for its file. Table rows name a setting as text, and settingText() turns
// that name into a comparable value, so one test body serves many settings. The tests separate two
// policies: a bad value in a file falls back to its default, while a bad value given to a setter
// is brought into range or refused.
const QString kParseWarning = QStringLiteral("[parlanta-obs] Parlanta: failed to parse config: ");

// One setting in a comparable text form, so that a table row can name what it checks.
QString settingText(const Settings &settings, const QString &name)
{
	// A reference into settings, so it is good only while the caller's object lives; the text
	// built from it is returned by value.
	const CaptionStyle &style = settings.captionStyle();
	if (name == "targets") {
		QStringList parts;
		// Held in a local so that cbegin() and cend() belong to the same container, whatever the
		// getter returns.
		const auto targets = settings.languageTargets();
		// Codes come out in sorted order, not in the file's: ["fr", "de"] with dubbing off and
		// captions on reads "de:-C,fr:-C". Expected texts in the tables have to follow that order.
		for (auto it = targets.cbegin(); it != targets.cend(); ++it)
			parts << QStringLiteral("%1:%2%3").arg(it.key(), it->dubbing ? "D" : "-",
							       it->captions ? "C" : "-");
		return parts.join(',');
	}
	if (name == "audioSource")
		return settings.audioSource();
	if (name == "sourceLanguage")
		return settings.sourceLanguage();
	// QString::number() prints six significant digits, so the float 0.2f, about 0.200000003 once
	// widened, still reads "0.2" and the tables can use the short form.
	if (name == "duckingLevel")
		return QString::number(settings.duckingLevel());
	if (name == "ttsVolume")
		return QString::number(settings.speechLevel());
	if (name == "muteOriginal")
		return settings.muteOriginal() ? "true" : "false";
	if (name == "autoConnect")
		return settings.autoConnect() ? "true" : "false";
	if (name == "captionMode")
		return settings.captionMode();
	if (name == "captionAlignment")
		return style.alignment;
	if (name == "captionOpacity")
		return QString::number(style.opacity);
	// The alpha is part of the text, so a row also checks opacity: "#112233" must read
	// "#ff112233". An invalid colour gets a word of its own and cannot pass for a real one.
	if (name == "captionTextColor")
		return style.textColor.isValid() ? style.textColor.name(QColor::HexArgb) : "invalid";
	if (name == "streamCaptionLanguage")
		return settings.streamCaptionLanguage();
	if (name == "transcriptFiles")
		return settings.transcriptFiles() ? "true" : "false";
	if (name == "transcriptFolder")
		return settings.transcriptFolder();
	if (name == "streamAudio")
		return settings.streamAudioLanguage();
	if (name == "dubRecordingTracks")
		return settings.dubRecordingTracks() ? "true" : "false";
	if (name == "service")
		return settings.service();
	if (name == "localModelFolder")
		return settings.localModelFolder();
	if (name == "localThreads")
		return QString::number(settings.localThreads());
	// Family, point size and weight joined by slashes; other properties of the font are not
	// compared.
	if (name == "captionFont")
		return QStringLiteral("%1/%2/%3")
			.arg(style.font.family())
			.arg(style.font.pointSize())
			.arg(style.font.weight());
	// A mistyped name in a table row ends the run here instead of being compared with some
	// default. It also stands in for a return, since qFatal() does not come back.
	qFatal("unknown setting %s", qPrintable(name));
}

}

// Qt Test runs the private slots as tests, feeds a test from the slot of the same name ending in
// _data, and calls init() before each row. Slots with neither role, such as configPath(), have to
// stay outside the slots section or they would run as tests.
class TestSettings : public QObject {
	Q_OBJECT

private slots:
	void init();
	void loadsEachFileShape_data();
	void loadsEachFileShape();
	void writesBackInCanonicalForm_data();
	void writesBackInCanonicalForm();
	void unusableFileIsKeptAsideAndNeverReplacedByDefaults_data();
	void unusableFileIsKeptAsideAndNeverReplacedByDefaults();
	void fileKeptAsideNeverReplacesAnEarlierOne();
	void fifoInPlaceOfTheFileIsRefusedAtOnce();
	void whatIsWrittenIsReadBack_data();
	void whatIsWrittenIsReadBack();
	void unknownMembersSurviveAChange();
	void missingFileKeepsDefaultsSilentlyAndFirstSaveCreatesIt();
	void failedSaveSaysWhyAndKeepsSettings_data();
	void failedSaveSaysWhyAndKeepsSettings();
	void settersBringValuesIntoRange();
	void eachChangeSignalsItsGroupOnce();
	void captionOutputSettersSaveAndReloadAtOnce();
	void captionTextSourceIsSavedSignalledAndGivenBack();
	void spokenLanguageLeavesDubbingTargets_data();
	void spokenLanguageLeavesDubbingTargets();

private:
	// Built from the current home, so it has to name the same file that Settings finds through
	// HOME; a mismatch would make the tests look at a file that Settings does not use.
	QString configPath() const { return home->path() + "/.config/parlanta-obs/config.json"; }
	void writeConfig(const QByteArray &contents);
	QJsonObject savedConfig();
	QStringList keptAside() const;

	// Owns the folder on disk: replacing or destroying the object deletes the folder with
	// everything the last test left in it.
	std::unique_ptr<QTemporaryDir> home;
};

void TestSettings::init()
{
	// Assigning the new folder destroys the previous one, so no row sees a config or a set-aside
	// file of an earlier row.
	home = std::make_unique<QTemporaryDir>();
	// The environment belongs to the whole process, so this has to come before the test creates or
	// loads any Settings.
	qputenv("HOME", home->path().toUtf8());
}

// Replaces the whole file, as WriteOnly truncates. The file is closed when the function returns,
// so the bytes are on disk before the caller loads them.
void TestSettings::writeConfig(const QByteArray &contents)
{
	QDir().mkpath(home->path() + "/.config/parlanta-obs");
	QFile file(configPath());
	QVERIFY(file.open(QIODevice::WriteOnly));
	file.write(contents);
}

// Reads the disk rather than asking Settings, so a value kept in memory but not written shows up.
// A missing or unparsable file gives an empty object, whose lookups are Undefined and fail the
// caller's comparison.
QJsonObject TestSettings::savedConfig()
{
	QFile file(configPath());
	if (!file.open(QIODevice::ReadOnly))
		return {};
	return QJsonDocument::fromJson(file.readAll()).object();
}

// Sorted by name, which makes first() predictable. QDir::Files lists regular files but no fifos,
// so the fifo test has to ask setAsideFile() instead.
QStringList TestSettings::keptAside() const
{
	return QDir(home->path() + "/.config/parlanta-obs")
		.entryList({QStringLiteral("config.json.bad-*")}, QDir::Files, QDir::Name);
}

// A row gives the file's bytes, a name known to settingText(), the text expected after loading,
// and whether the whole file should be refused as unparsable. A single bad member is not such a
// case: it takes its default and the file still counts as loaded.
void TestSettings::loadsEachFileShape_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<QString>("setting");
	QTest::addColumn<QString>("expected");
	QTest::addColumn<bool>("parseWarning");

	// In this form a target is a bare code, and the top-level switches apply to each of them, here
	// giving both languages dubbing off and captions on.
	QTest::newRow("older target form takes the shared switches")
		<< QByteArray(R"({"targetLanguages": ["fr", "de"], "dubbing": false, "captions": true})") << "targets"
		<< "de:-C,fr:-C" << false;
	// Without any switches a target has dubbing on and captions off, hence "D-"; the row with a
	// target object below expects the same defaults.
	QTest::newRow("older target form defaults to dubbing only")
		<< QByteArray(R"({"targetLanguages": ["ja"]})") << "targets" << "ja:D-" << false;
	QTest::newRow("target object without switches")
		<< QByteArray(R"({"targetLanguages": [{"code": "de"}]})") << "targets" << "de:D-" << false;
	// Targets are keyed by code, so the repeated "de" yields one entry, with the second object's
	// switches: "-C" rather than "D-".
	QTest::newRow("later target with the same code wins")
		<< QByteArray(
			   R"({"targetLanguages": [{"code": "de"}, {"code": "de", "dubbing": false, "captions": true}]})")
		<< "targets" << "de:-C" << false;
	QTest::newRow("targets not an array") << QByteArray(R"({"targetLanguages": "de"})") << "targets" << "" << false;
	// Types are not converted: the string "0.5" gives the default 0.2, while the number 0.5 in the
	// next row is taken.
	QTest::newRow("ducking level as a string") << QByteArray(R"({"duckingLevel": "0.5"})") << "duckingLevel"
						   << "0.2" << false;
	QTest::newRow("ducking level as a number") << QByteArray(R"({"duckingLevel": 0.5})") << "duckingLevel"
						   << "0.5" << false;
	// Out of range in a file means the default, not the nearest bound: -3 loads as 0.2, whereas
	// setDuckingLevel(-3) gives 0.
	QTest::newRow("ducking level below silence") << QByteArray(R"({"duckingLevel": -3})") << "duckingLevel"
						     << "0.2" << false;
	QTest::newRow("ducking level far beyond full") << QByteArray(R"({"duckingLevel": 1e30})") << "duckingLevel"
						       << "0.2" << false;
	// The largest float is about 3.4e38. Converting a double beyond it is undefined in C++, so the
	// range has to be judged before the value is narrowed.
	QTest::newRow("ducking level beyond a float") << QByteArray(R"({"duckingLevel": 6.6e39})") << "duckingLevel"
						      << "0.2" << false;
	QTest::newRow("speech volume beyond a float, negative")
		<< QByteArray(R"({"ttsVolume": -1e300})") << "ttsVolume" << "1" << false;
	QTest::newRow("speech volume above full") << QByteArray(R"({"ttsVolume": 1.5})") << "ttsVolume" << "1" << false;
	QTest::newRow("speech volume absent") << QByteArray(R"({})") << "ttsVolume" << "1" << false;
	QTest::newRow("audio source as a number")
		<< QByteArray(R"({"audioSource": 5})") << "audioSource" << "" << false;
	QTest::newRow("mute switch as a string") << QByteArray(R"({"muteOriginal": "yes"})") << "muteOriginal"
						 << "false" << false;
	QTest::newRow("auto-connect on") << QByteArray(R"({"autoConnect": true})") << "autoConnect" << "true" << false;
	QTest::newRow("unknown caption mode") << QByteArray(R"({"captionMode": "loud"})") << "captionMode"
					      << "translated" << false;
	QTest::newRow("original caption mode") << QByteArray(R"({"captionMode": "original"})") << "captionMode"
					       << "original" << false;
	QTest::newRow("unknown alignment") << QByteArray(R"({"captionAlignment": "middle"})") << "captionAlignment"
					   << "center" << false;
	QTest::newRow("alignment")
		<< QByteArray(R"({"captionAlignment": "left"})") << "captionAlignment" << "left" << false;
	// A fraction is not rounded to 50 or 51; the member counts as unusable and the default of 100
	// applies.
	QTest::newRow("opacity with a fraction") << QByteArray(R"({"captionOpacity": 50.5})") << "captionOpacity"
						 << "100" << false;
	// Here too the file and the setter differ: -50 loads as 100, while setCaptionStyle() brings it
	// to 0.
	QTest::newRow("negative opacity")
		<< QByteArray(R"({"captionOpacity": -50})") << "captionOpacity" << "100" << false;
	QTest::newRow("opacity over a hundred percent")
		<< QByteArray(R"({"captionOpacity": 250})") << "captionOpacity" << "100" << false;
	QTest::newRow("opacity") << QByteArray(R"({"captionOpacity": 35})") << "captionOpacity" << "35" << false;
	QTest::newRow("six-digit colour is opaque")
		<< QByteArray(R"({"captionTextColor": "#112233"})") << "captionTextColor" << "#ff112233" << false;
	QTest::newRow("named colour") << QByteArray(R"({"captionTextColor": "red"})") << "captionTextColor"
				      << "#ffff0000" << false;
	QTest::newRow("unparsable colour loads the default")
		<< QByteArray(R"({"captionTextColor": "no colour"})") << "captionTextColor" << "#ffffffff" << false;
	// The file holds another member, so this shows the default font of a file that loads well and
	// merely lacks this one.
	QTest::newRow("missing font keeps the default")
		<< QByteArray(R"({"captionMode": "original"})") << "captionFont" << "-apple-system/40/600" << false;
	// The text is in the form of QFont::toString(): the second field is the point size, 22, and
	// the fifth is the weight, 700.
	QTest::newRow("font") << QByteArray(R"({"captionFont": "DejaVu Sans,22,-1,5,700,0,0,0,0,0,0,0,0,0,0,1"})")
			      << "captionFont" << "DejaVu Sans/22/700" << false;
	// Well-formed JSON, but the top level has to be an object. The "de" inside the array must not
	// be picked up, so the language stays "en" and the parse warning is logged.
	QTest::newRow("JSON array is not a settings object")
		<< QByteArray(R"([{"sourceLanguage": "de"}])") << "sourceLanguage" << "en" << true;
	QTest::newRow("malformed JSON") << QByteArray(R"({"sourceLanguage": "de")") << "sourceLanguage" << "en" << true;
	QTest::newRow("spoken language")
		<< QByteArray(R"({"sourceLanguage": "de"})") << "sourceLanguage" << "de" << false;
	// Files from before the closed captions and transcript files load unchanged.
	const QByteArray older = R"({"sourceLanguage": "de", "targetLanguages": [{"code": "fr", "captions": true}]})";
	QTest::newRow("older file: closed captions off") << older << "streamCaptionLanguage" << "" << false;
	QTest::newRow("older file: no transcript files") << older << "transcriptFiles" << "false" << false;
	QTest::newRow("older file: default transcript folder") << older << "transcriptFolder" << "" << false;
	QTest::newRow("closed-caption language")
		<< QByteArray(R"({"streamCaptionLanguage": "fr"})") << "streamCaptionLanguage" << "fr" << false;
	QTest::newRow("closed-caption language as a number")
		<< QByteArray(R"({"streamCaptionLanguage": 3})") << "streamCaptionLanguage" << "" << false;
	QTest::newRow("transcript files on")
		<< QByteArray(R"({"transcriptFiles": true})") << "transcriptFiles" << "true" << false;
	QTest::newRow("transcript switch as a string")
		<< QByteArray(R"({"transcriptFiles": "true"})") << "transcriptFiles" << "false" << false;
	// The dash and the umlaut take several bytes each in UTF-8, so a path decoded as anything else
	// would not compare equal.
	QTest::newRow("transcript folder") << QByteArray(R"({"transcriptFolder": "/srv/Captions — ü"})")
					   << "transcriptFolder" << "/srv/Captions — ü" << false;
	QTest::newRow("older file: stream hears the original") << older << "streamAudio" << "" << false;
	QTest::newRow("older file: no dub recording tracks") << older << "dubRecordingTracks" << "false" << false;
	QTest::newRow("stream hears a dub") << QByteArray(R"({"streamAudio": "es"})") << "streamAudio" << "es" << false;
	// A code is accepted only if it is a known language, so text that looks like a path does not
	// get through as one.
	QTest::newRow("stream audio outside the catalogue")
		<< QByteArray(R"({"streamAudio": "../es"})") << "streamAudio" << "" << false;
	QTest::newRow("dub recording tracks on")
		<< QByteArray(R"({"dubRecordingTracks": true})") << "dubRecordingTracks" << "true" << false;
	// The service: the cloud unless the file says this computer.
	const QString halfTheThreads = QString::number(Settings::defaultLocalThreads());
	QTest::newRow("older file: the cloud") << older << "service" << "cloud" << false;
	QTest::newRow("this computer") << QByteArray(R"({"service": "local"})") << "service" << "local" << false;
	// The comparison is case-sensitive: "Local" is not "local", and an unknown service means the
	// cloud.
	QTest::newRow("unknown service") << QByteArray(R"({"service": "Local"})") << "service" << "cloud" << false;
	// The default depends on the processor, so the expected text is computed on the machine that
	// runs the test instead of being written out.
	QTest::newRow("older file: half the threads") << older << "localThreads" << halfTheThreads << false;
	// One is the smallest count allowed and so is valid on any machine, which a larger fixed
	// number would not be.
	QTest::newRow("one thread") << QByteArray(R"({"localThreads": 1})") << "localThreads" << "1" << false;
	QTest::newRow("no threads")
		<< QByteArray(R"({"localThreads": 0})") << "localThreads" << halfTheThreads << false;
	// Too many threads also give the default, not the maximum that setLocalThreads() would settle
	// on.
	QTest::newRow("more threads than the processor has")
		<< QByteArray(R"({"localThreads": 100000})") << "localThreads" << halfTheThreads << false;
	QTest::newRow("threads as a string")
		<< QByteArray(R"({"localThreads": "2"})") << "localThreads" << halfTheThreads << false;
	QTest::newRow("model folder") << QByteArray(R"({"localModelFolder": "/srv/models — ü"})") << "localModelFolder"
				      << "/srv/models — ü" << false;
}

void TestSettings::loadsEachFileShape()
{
	QFETCH(QByteArray, contents);
	QFETCH(QString, setting);
	QFETCH(QString, expected);
	QFETCH(bool, parseWarning);

	// The file has to exist before load(), and the log capture has to start before it as well, or
	// the lines checked below would be missed.
	writeConfig(contents);
	LogCapture log;
	Settings fresh;
	fresh.load();

	QCOMPARE(settingText(fresh, setting), expected);
	// The two log checks are opposites: a file is either reported as unparsable or reported as
	// loaded, and a row fails if both lines or neither appear.
	QCOMPARE(log.contains(kParseWarning), parseWarning);
	QCOMPARE(log.contains("[parlanta-obs] Parlanta: config loaded from " + Settings::filePath()), !parseWarning);
}

// A row names one member of the rewritten file and the number of members in all. The number
// catches strays that a look at one key would miss. A default-constructed QJsonValue stands for a
// member that must be absent.
void TestSettings::writesBackInCanonicalForm_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<QString>("key");
	QTest::addColumn<QJsonValue>("expected");
	QTest::addColumn<int>("members");

	// The fourteen members of the settings, the three of the caption outputs,
	// the two of the audio routing, the caption's lines, width and position,
	// the word filter's list and mode, the words shown while speaking, and the
	// three of the local service.
	constexpr int known = 28;
	QTest::newRow("older targets become objects")
		<< QByteArray(R"({"targetLanguages": ["de"], "dubbing": false, "captions": true})") << "targetLanguages"
		<< QJsonValue(QJsonArray{QJsonObject{{"code", "de"}, {"dubbing", false}, {"captions", true}}}) << known;
	// The old switch is read but must not be taken for an unknown member and carried over: that
	// would leave 29 members instead of 28.
	QTest::newRow("no top-level dubbing switch")
		<< QByteArray(R"({"targetLanguages": ["de"], "dubbing": false})") << "dubbing" << QJsonValue() << known;
	QTest::newRow("no top-level captions switch") << QByteArray(R"({"targetLanguages": ["de"], "captions": true})")
						      << "captions" << QJsonValue() << known;
	QTest::newRow("six-digit colour gains alpha") << QByteArray(R"({"captionTextColor": "#112233"})")
						      << "captionTextColor" << QJsonValue("#ff112233") << known;
	QTest::newRow("default text colour")
		<< QByteArray("{}") << "captionTextColor" << QJsonValue("#ffffffff") << known;
	QTest::newRow("default background") << QByteArray("{}") << "captionBgColor" << QJsonValue("#00000000") << known;
	// 0.2f widened to double is about 0.200000003, not 0.2, so comparing with the literal 0.2
	// would fail.
	QTest::newRow("ducking level widened from float")
		<< QByteArray("{}") << "duckingLevel" << QJsonValue(double(0.2f)) << known;
	QTest::newRow("ducking level far beyond full is not written back")
		<< QByteArray(R"({"duckingLevel": 1e30})") << "duckingLevel" << QJsonValue(double(0.2f)) << known;
	QTest::newRow("negative opacity is not written back")
		<< QByteArray(R"({"captionOpacity": -50})") << "captionOpacity" << QJsonValue(100) << known;
	QTest::newRow("unknown caption mode is not written back")
		<< QByteArray(R"({"captionMode": "loud"})") << "captionMode" << QJsonValue("translated") << known;
	QTest::newRow("closed captions off by default")
		<< QByteArray("{}") << "streamCaptionLanguage" << QJsonValue("") << known;
	QTest::newRow("transcript files off by default")
		<< QByteArray("{}") << "transcriptFiles" << QJsonValue(false) << known;
	QTest::newRow("transcript folder kept") << QByteArray(R"({"transcriptFolder": "/srv/captions"})")
						<< "transcriptFolder" << QJsonValue("/srv/captions") << known;
	// This member is written only when it has something in it, so it is not among the 28, and rows
	// that keep one expect 29.
	QTest::newRow("no text sources for captions by default")
		<< QByteArray("{}") << "captionTextSources" << QJsonValue() << known;
	QTest::newRow("text sources for captions kept")
		<< QByteArray(R"({"captionTextSources": {"es": "My captions — ü"}})") << "captionTextSources"
		<< QJsonValue(QJsonObject{{"es", "My captions — ü"}}) << known + 1;
	// Entries are judged one by one: the bad ones for "es" and "de" go, "fr" stays, and the member
	// is still written.
	QTest::newRow("text source for captions not a name is dropped")
		<< QByteArray(R"({"captionTextSources": {"es": 3, "de": "", "fr": "Text"}})") << "captionTextSources"
		<< QJsonValue(QJsonObject{{"fr", "Text"}}) << known + 1;
	// A known name with the wrong type is dropped altogether; it is not preserved the way an
	// unknown member would be, so the count stays at 28.
	QTest::newRow("text sources for captions not an object")
		<< QByteArray(R"({"captionTextSources": ["es"]})") << "captionTextSources" << QJsonValue() << known;
	QTest::newRow("stream audio original by default")
		<< QByteArray("{}") << "streamAudio" << QJsonValue("") << known;
	QTest::newRow("unknown stream audio is not written back")
		<< QByteArray(R"({"streamAudio": "xx"})") << "streamAudio" << QJsonValue("") << known;
	QTest::newRow("dub recording tracks off by default")
		<< QByteArray("{}") << "dubRecordingTracks" << QJsonValue(false) << known;
	QTest::newRow("the cloud by default") << QByteArray("{}") << "service" << QJsonValue("cloud") << known;
	QTest::newRow("unknown service is not written back")
		<< QByteArray(R"({"service": "elsewhere"})") << "service" << QJsonValue("cloud") << known;
	// The default is saved over the bad value, so the file is put right by the next save.
	QTest::newRow("threads out of range are not written back")
		<< QByteArray(R"({"localThreads": -4})") << "localThreads"
		<< QJsonValue(Settings::defaultLocalThreads()) << known;
	QTest::newRow("two caption lines by default") << QByteArray("{}") << "captionLines" << QJsonValue(2) << known;
	QTest::newRow("four caption lines are not written back")
		<< QByteArray(R"({"captionLines": 4})") << "captionLines" << QJsonValue(2) << known;
	QTest::newRow("one caption line kept")
		<< QByteArray(R"({"captionLines": 1})") << "captionLines" << QJsonValue(1) << known;
	QTest::newRow("42 characters per line by default")
		<< QByteArray("{}") << "captionCharsPerLine" << QJsonValue(42) << known;
	QTest::newRow("characters per line as a string are not written back")
		<< QByteArray(R"({"captionCharsPerLine": "32"})") << "captionCharsPerLine" << QJsonValue(42) << known;
	QTest::newRow("no filtered words by default")
		<< QByteArray("{}") << "filteredWords" << QJsonValue(QJsonArray()) << known;
	// Six entries leave three. "Darn" repeats "darn" when case is ignored and the first spelling
	// stays; the double space inside "heck  it" shrinks to one; the number 7 is skipped.
	QTest::newRow("filtered words trimmed, each once, blanks and non-strings left out")
		<< QByteArray(R"({"filteredWords": ["  darn ", "Darn", "", 7, "heck  it", "Ärger"]})")
		<< "filteredWords" << QJsonValue(QJsonArray{"darn", "heck it", "Ärger"}) << known;
	QTest::newRow("filtered words masked by default")
		<< QByteArray("{}") << "filterMode" << QJsonValue("mask") << known;
	QTest::newRow("unknown filter mode masks")
		<< QByteArray(R"({"filterMode": "bleep"})") << "filterMode" << QJsonValue("mask") << known;
	QTest::newRow("filtered words removed when asked")
		<< QByteArray(R"({"filterMode": "remove"})") << "filterMode" << QJsonValue("remove") << known;
	QTest::newRow("captions at the bottom centre by default")
		<< QByteArray("{}") << "captionPosition" << QJsonValue("bottomCentre") << known;
	QTest::newRow("captions in the lower third at the left kept")
		<< QByteArray(R"({"captionPosition": "lowerThirdLeft"})") << "captionPosition"
		<< QJsonValue("lowerThirdLeft") << known;
	QTest::newRow("unknown caption position is not written back")
		<< QByteArray(R"({"captionPosition": "middle"})") << "captionPosition" << QJsonValue("bottomCentre")
		<< known;
	QTest::newRow("no look of its own for any language by default")
		<< QByteArray("{}") << "captionLanguageLooks" << QJsonValue() << known;
	// Made by the running Qt, so the text given to the loader is already in the form the writer
	// produces and can serve as the expected value too.
	const QString serif = QFont(QStringLiteral("Serif"), 30, QFont::Bold).toString();
	// The single arg() fills all three "%1". "de" keeps its four members, its text colour gaining
	// "ff" in front. "it" loses just the position "middle", since a look can do without one. "fr"
	// goes entirely, because "green-ish" is no colour.
	QTest::newRow("a language's own look kept, an unknown place left out, one without a valid colour dropped")
		<< QStringLiteral(R"({"captionLanguageLooks": {"de": {"font": "%1", "textColor": "#00ff00", )"
				  R"("bgColor": "#80000000", "position": "lowerThirdRight"}, "it": {"font": "%1", )"
				  R"("textColor": "#00ff00", "bgColor": "#000000", "position": "middle"}, )"
				  R"("fr": {"font": "%1", "textColor": "green-ish", "bgColor": "#000000"}}})")
			   .arg(serif)
			   .toUtf8()
		<< "captionLanguageLooks"
		<< QJsonValue(QJsonObject{
			   {"de", QJsonObject{{"font", serif},
					      {"textColor", "#ff00ff00"},
					      {"bgColor", "#80000000"},
					      {"position", "lowerThirdRight"}}},
			   {"it", QJsonObject{{"font", serif}, {"textColor", "#ff00ff00"}, {"bgColor", "#ff000000"}}}})
		<< known + 1;
	QTest::newRow("no words while speaking by default")
		<< QByteArray("{}") << "showWordsWhileSpeaking" << QJsonValue(false) << known;
	// Members that Settings does not know are written back, which adds one to the 28 here and two
	// in the next row.
	QTest::newRow("unknown member is kept")
		<< QByteArray(R"({"extra": 1})") << "extra" << QJsonValue(1) << known + 1;
	// The nested value mixes a number, a string and a null, so it comes back equal only if it is
	// carried over whole.
	QTest::newRow("unknown nested member is kept as it was")
		<< QByteArray(R"({"future": {"voices": [1, "two", null]}, "later": false})") << "future"
		<< QJsonValue(QJsonObject{{"voices", QJsonArray{1, "two", QJsonValue::Null}}}) << known + 2;
}

void TestSettings::writesBackInCanonicalForm()
{
	QFETCH(QByteArray, contents);
	QFETCH(QString, key);
	QFETCH(QJsonValue, expected);
	QFETCH(int, members);

	writeConfig(contents);
	Settings fresh;
	fresh.load();
	// Nothing was changed since loading, yet save() writes, because the file was usable. After a
	// refused file the same call writes nothing.
	fresh.save();

	const QJsonObject saved = savedConfig();
	// QJsonObject::value() gives Undefined for a missing key, which is not equal to Null, so the
	// table's null is translated before comparing.
	QCOMPARE(saved.value(key), expected.isNull() ? QJsonValue(QJsonValue::Undefined) : expected);
	QCOMPARE(saved.size(), members);
}

void TestSettings::unusableFileIsKeptAsideAndNeverReplacedByDefaults_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<QString>("warning");

	QTest::newRow("stray comma")
		<< QByteArray(R"({"sourceLanguage": "de", "targetLanguages": [],})") << kParseWarning;
	QTest::newRow("truncated")
		<< QByteArray(R"({"sourceLanguage": "de", "targetLanguages": [{"code": "fr")") << kParseWarning;
	// The brackets balance, so this is well-formed; it fails on depth alone, as Qt's JSON parser
	// gives up after 1024 levels.
	const QByteArray deep = QByteArray(5000, '[') + QByteArray(5000, ']');
	QTest::newRow("5000 deep") << QByteArray(R"({"sourceLanguage": "de", "deep": )" + deep + "}") << kParseWarning;
	QTest::newRow("not an object") << QByteArray(R"(["de"])") << kParseWarning;
	// The padding alone is as long as the bound, so the rest of the text takes the file over it.
	// The JSON is valid, which leaves size as the one reason to refuse it.
	QTest::newRow("over the size bound")
		<< QByteArray(R"({"sourceLanguage": "de", "pad": ")" + QByteArray(SettingsFile::kMaxBytes, ' ') + "\"}")
		<< QStringLiteral("[parlanta-obs] Parlanta: refused config: it is larger than 1048576 bytes");
}

void TestSettings::unusableFileIsKeptAsideAndNeverReplacedByDefaults()
{
	QFETCH(QByteArray, contents);
	QFETCH(QString, warning);

	writeConfig(contents);
	LogCapture log;
	Settings settings;
	settings.load();
	// The broken files start with a readable "de", so "en" shows that nothing is salvaged from the
	// part before the error.
	QCOMPARE(settings.sourceLanguage(), QStringLiteral("en"));

	// Moved aside whole, and said once, naming where it went.
	QCOMPARE(keptAside().size(), 1);
	// Taking first() relies on the size check above, which leaves the test when nothing was set
	// aside.
	const QString keptAs = home->path() + "/.config/parlanta-obs/" + keptAside().first();
	QCOMPARE(settings.setAsideFile(), keptAs);
	QFile kept(keptAs);
	QVERIFY(kept.open(QIODevice::ReadOnly));
	// Compared byte for byte: the user may want to repair the file by hand, so it must not be
	// shortened or reformatted.
	QCOMPARE(kept.readAll(), contents);
	QCOMPARE(log.lines().filter(warning).size(), 1);
	QCOMPARE(log.lines().filter(keptAs).size(), 1);

	// Nothing is written until the user changes a setting: not at shutdown,
	// not for the dock's visibility.
	settings.setDockVisible(true);
	settings.save();
	QVERIFY(!QFile::exists(configPath()));

	// A real change ends the holding back: a new file is written, and the one set aside stays the
	// only one.
	settings.setCaptionMode(QStringLiteral("original"));
	QCOMPARE(savedConfig().value("captionMode"), QJsonValue("original"));
	QCOMPARE(keptAside().size(), 1);
}

void TestSettings::fileKeptAsideNeverReplacesAnEarlierOne()
{
	const QByteArray first = R"({"sourceLanguage": "de",})";
	const QByteArray second = R"({"sourceLanguage": "fr",})";
	writeConfig(first);
	// The temporary object loads, moves the file aside and is gone at the end of the statement, so
	// the second file is met by a Settings that knows nothing of the first.
	Settings().load();
	// The first load has moved the file away, so this creates a new one under the same name. Both
	// moves happen within moments, so a name that differed too coarsely in time would collide.
	writeConfig(second);
	Settings().load();

	const QStringList kept = keptAside();
	QCOMPARE(kept.size(), 2);
	QList<QByteArray> contents;
	for (const QString &name : kept) {
		QFile file(home->path() + "/.config/parlanta-obs/" + name);
		QVERIFY(file.open(QIODevice::ReadOnly));
		contents << file.readAll();
	}
	// The order of the names need not be the order of the moves. Sorting by content puts "de"
	// before "fr", which matches the expected list.
	std::sort(contents.begin(), contents.end());
	QCOMPARE(contents, (QList<QByteArray>{first, second}));
}

// A fifo under the file's name would block the host's start until someone
// wrote to it. A writer that stands by unblocks a reader that waits after two
// seconds, so that a wait shows as time rather than a hang.
void TestSettings::fifoInPlaceOfTheFileIsRefusedAtOnce()
{
	constexpr int kStandByMs = 2000;
	QDir().mkpath(home->path() + "/.config/parlanta-obs");
	QVERIFY(::mkfifo(QFile::encodeName(configPath()).constData(), 0600) == 0);
	std::atomic<bool> done{false};
	// The path is computed before the thread starts and is held by value, while done is shared by
	// reference; the thread therefore has to be joined before this function returns.
	std::thread writer([&, path = QFile::encodeName(configPath())] {
		QElapsedTimer waited;
		waited.start();
		// Ends early once load() has returned, so a passing run does not cost the full two
		// seconds.
		while (!done.load() && waited.elapsed() < kStandByMs)
			QThread::msleep(10);
		// Succeeds only while a reader waits on the fifo.
		const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
		// With no reader on the fifo, or with the fifo already moved away, the non-blocking open
		// fails and there is nothing to write. A blocked reader would get "{}" and then the end of
		// the file.
		if (fd >= 0) {
			(void)!::write(fd, "{}", 2);
			::close(fd);
		}
	});
	LogCapture log;
	QElapsedTimer clock;
	clock.start();
	Settings settings;
	settings.load();
	const qint64 loadMs = clock.elapsed();
	// Both this and the join come before the first check: a failing QVERIFY returns at once, and
	// destroying a thread that is still joinable ends the program.
	done.store(true);
	writer.join();

	// A load that waited for the writer would take about 2000 ms; staying under 1000 leaves room
	// for a slow machine without hiding a wait.
	QVERIFY2(loadMs < kStandByMs / 2, qPrintable(QString::number(loadMs)));
	QCOMPARE(settings.sourceLanguage(), QStringLiteral("en"));
	QVERIFY(!settings.setAsideFile().isEmpty());
	// It exists but is no regular file, so the fifo itself was moved aside, without its contents
	// being read into a copy.
	QVERIFY(QFileInfo(settings.setAsideFile()).exists() && !QFileInfo(settings.setAsideFile()).isFile());
	QVERIFY(!QFileInfo::exists(configPath()));
	QCOMPARE(log.lines()
			 .filter(QStringLiteral("[parlanta-obs] Parlanta: refused config: it is not a regular file; "
						"kept it as "))
			 .size(),
		 1);
}

void TestSettings::whatIsWrittenIsReadBack_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<bool>("saved");

	// A newer version's list, compact, that indentation alone would take past the bound.
	QByteArray list;
	// About 530 kB of nested values, roughly half the bound of 1048576 bytes. The row expects the
	// save to succeed, so the writer has to do without indentation when that would make the file
	// too large.
	while (list.size() < 530 * 1000)
		list += R"({"code":"xx","voices":[{"id":1,"gain":[0,1,2]}]},)";
	// Removes the last comma, which would make the array malformed and have the file refused for
	// the wrong reason.
	list.chop(1);
	QTest::newRow("compact list of a newer version")
		<< QByteArray(R"({"sourceLanguage":"de","futureLanguages":[)" + list + "]}") << true;
	// Numbers written out in full grow past the bound even compact: nothing is written.
	QByteArray numbers;
	// Each "1e9," takes 4 bytes, so 900000 bytes hold 225000 numbers. Written as "1000000000,"
	// they take 11 bytes each, about 2.5 million in all and well over the bound.
	while (numbers.size() < 900 * 1000)
		numbers += "1e9,";
	numbers.chop(1);
	QTest::newRow("numbers that grow when written")
		<< QByteArray(R"({"sourceLanguage":"de","futureNumbers":[)" + numbers + "]}") << false;
}

// The writer keeps what a newer version left; whatever it writes, the next
// start reads back instead of setting the file aside.
void TestSettings::whatIsWrittenIsReadBack()
{
	QFETCH(QByteArray, contents);
	QFETCH(bool, saved);
	// The planted file must itself be within the bound, or load() would refuse it and the save
	// would not be tested.
	QVERIFY(contents.size() < SettingsFile::kMaxBytes);
	writeConfig(contents);
	{
		// The scope ends this object before the next start is played, so the second one can learn
		// of the change only from the disk.
		Settings settings;
		settings.load();
		QCOMPARE(settings.sourceLanguage(), QStringLiteral("de"));
		QSignalSpy failures(&settings, &Settings::saveFailed);
		settings.setCaptionMode(QStringLiteral("original"));
		// The change triggers the save, and a refusal is told once through the signal rather than
		// left unsaid.
		QCOMPARE(failures.size(), saved ? 0 : 1);
		if (!saved)
			QVERIFY(failures.first().first().toString().startsWith(
				QStringLiteral("the settings would be larger than 1048576 bytes")));
	}
	// Holds in both rows: after a refused save the earlier file is still in place, and that one
	// was within the bound.
	QVERIFY(QFileInfo(configPath()).size() <= SettingsFile::kMaxBytes);

	LogCapture log;
	Settings next;
	next.load();
	QVERIFY(next.setAsideFile().isEmpty());
	QVERIFY(keptAside().isEmpty());
	QCOMPARE(next.sourceLanguage(), QStringLiteral("de"));
	// A refused save leaves the old file, which has no caption mode, so the next start has the
	// default "translated" although the earlier object held "original".
	QCOMPARE(next.captionMode(), QString::fromLatin1(saved ? "original" : "translated"));
	// The newer version's member is still there.
	QCOMPARE(savedConfig().keys().filter(QStringLiteral("future")).size(), 1);
}

void TestSettings::unknownMembersSurviveAChange()
{
	writeConfig(R"({"sourceLanguage": "de", "voiceProfile": {"pitch": 3}, "newerSwitch": true})");
	Settings settings;
	settings.load();
	settings.setCaptionMode(QStringLiteral("original"));
	// A second save, so the unknown members have to outlast more than the first rewrite.
	settings.setSpeechLevel(0.5f);

	const QJsonObject saved = savedConfig();
	QCOMPARE(saved.value("voiceProfile"), QJsonValue(QJsonObject{{"pitch", 3}}));
	QCOMPARE(saved.value("newerSwitch"), QJsonValue(true));
	QCOMPARE(saved.value("sourceLanguage"), QJsonValue("de"));
	QCOMPARE(saved.value("captionMode"), QJsonValue("original"));
}

void TestSettings::missingFileKeepsDefaultsSilentlyAndFirstSaveCreatesIt()
{
	LogCapture log;
	Settings fresh;
	fresh.load();
	QCOMPARE(fresh.sourceLanguage(), QString("en"));
	QCOMPARE(fresh.captionMode(), QString("translated"));
	// A first start is no error, so no line mentioning the config may appear, neither a warning
	// nor the "config loaded" line.
	QVERIFY(!log.contains("config"));
	QVERIFY(fresh.setAsideFile().isEmpty());

	CaptionStyle style = fresh.captionStyle();
	style.opacity = 70;
	// The home is empty at this point, so the save has to create the folder as well as the file.
	fresh.setCaptionStyle(style);
	QCOMPARE(savedConfig().value("captionOpacity").toInt(), 70);
}

void TestSettings::failedSaveSaysWhyAndKeepsSettings_data()
{
	// A blocker ending in a slash is made as a folder, one without as a file. The reason is a part
	// of the message that the failure must contain.
	QTest::addColumn<QString>("blocker");
	QTest::addColumn<QString>("reason");
	// A file where the folder should be: nothing can be created below it, even by root.
	QTest::newRow("folder blocked by a file") << "/.config/parlanta-obs" << "cannot create the folder";
	// A folder where the file should be: it cannot be read, nor replaced.
	QTest::newRow("file's name taken by a folder") << "/.config/parlanta-obs/config.json/" << "";
}

void TestSettings::failedSaveSaysWhyAndKeepsSettings()
{
	QFETCH(QString, blocker);
	QFETCH(QString, reason);
	if (blocker.endsWith('/')) {
		QVERIFY(QDir().mkpath(home->path() + blocker));
	} else {
		// Creates just the parent folder, so that the file below can take the name the settings
		// folder needs.
		QDir().mkpath(QFileInfo(home->path() + blocker).absolutePath());
		QFile file(home->path() + blocker);
		QVERIFY(file.open(QIODevice::WriteOnly));
	}

	LogCapture log;
	Settings fresh;
	fresh.load();
	// Attached after load(), so it counts what the save reports and nothing from reading.
	QSignalSpy failures(&fresh, &Settings::saveFailed);
	fresh.setCaptionMode("original");
	// The change holds in memory although it could not be written, so the user's choice still
	// applies to the running program.
	QCOMPARE(fresh.captionMode(), QString("original"));

	QCOMPARE(failures.size(), 1);
	const QString told = failures.first().first().toString();
	QVERIFY(!told.isEmpty());
	QVERIFY2(told.contains(reason), qPrintable(told));
	// The log has to carry the same reason as the signal, so what the user is shown can be found
	// again in the log.
	QVERIFY(log.contains("[parlanta-obs] Parlanta: failed to save config to " + Settings::filePath() + ": " +
			     told));
}

void TestSettings::settersBringValuesIntoRange()
{
	Settings settings;
	// Setters move a number to the nearest bound, -3 to 0 and 1e30 to 1, unlike load(), which
	// would go back to the default of 0.2.
	settings.setDuckingLevel(-3.0f);
	QCOMPARE(settings.duckingLevel(), 0.0f);
	settings.setDuckingLevel(1e30f);
	QCOMPARE(settings.duckingLevel(), 1.0f);
	// NaN compares false with both bounds, so std::clamp would let it through; it needs a check of
	// its own and ends at 1 here.
	settings.setSpeechLevel(std::numeric_limits<float>::quiet_NaN());
	QCOMPARE(settings.speechLevel(), 1.0f);
	settings.setSpeechLevel(-0.5f);
	QCOMPARE(settings.speechLevel(), 0.0f);

	settings.setCaptionMode(QStringLiteral("loud"));
	QCOMPARE(settings.captionMode(), QStringLiteral("translated"));
	settings.setStreamAudioLanguage(QStringLiteral("es"));
	// An unknown language is ignored and the earlier "es" stays; it does not reset the choice.
	settings.setStreamAudioLanguage(QStringLiteral("spanish"));
	QCOMPARE(settings.streamAudioLanguage(), QStringLiteral("es"));
	settings.setService(QStringLiteral("remote"));
	QCOMPARE(settings.service(), QStringLiteral("cloud"));
	settings.setLocalThreads(0);
	QCOMPARE(settings.localThreads(), 1);
	// 1 << 20 is 1048576 threads, more than the maximum, which depends on the machine and is
	// therefore asked for rather than written out.
	settings.setLocalThreads(1 << 20);
	QCOMPARE(settings.localThreads(), Settings::maxLocalThreads());

	CaptionStyle style;
	style.alignment = QStringLiteral("middle");
	style.opacity = -50;
	style.textColor = QColor();
	style.bgColor = QColor(1, 2, 3);
	// The members are corrected separately: the alignment and the invalid colour take their
	// defaults, the opacity goes to the nearest bound, and the valid background is left alone.
	settings.setCaptionStyle(style);
	QCOMPARE(settings.captionStyle().alignment, QStringLiteral("center"));
	QCOMPARE(settings.captionStyle().opacity, 0);
	QCOMPARE(settings.captionStyle().textColor, CaptionStyle().textColor);
	QCOMPARE(settings.captionStyle().bgColor, QColor(1, 2, 3));

	// What reaches the disk has to be the corrected values. Raw ones would be out of range for the
	// next load, which would replace them with defaults.
	const QJsonObject saved = savedConfig();
	QCOMPARE(saved.value("duckingLevel"), QJsonValue(1.0));
	QCOMPARE(saved.value("captionOpacity"), QJsonValue(0));
	QCOMPARE(saved.value("captionAlignment"), QJsonValue("center"));
	QCOMPARE(saved.value("streamAudio"), QJsonValue("es"));
}

void TestSettings::eachChangeSignalsItsGroupOnce()
{
	Settings settings;
	QSignalSpy source(&settings, &Settings::audioSourceChanged);
	QSignalSpy languages(&settings, &Settings::languagesChanged);
	QSignalSpy session(&settings, &Settings::sessionConfigChanged);
	QSignalSpy style(&settings, &Settings::captionStyleChanged);
	QSignalSpy levels(&settings, &Settings::levelsChanged);
	QSignalSpy routing(&settings, &Settings::audioRoutingChanged);
	// Reads the spies afresh at each call, in the order source, languages, session, style, levels.
	// The totals are running ones, so each step checks both its own signal and that no other group
	// was told.
	const auto counts = [&] {
		return QList<qsizetype>{source.size(), languages.size(), session.size(), style.size(), levels.size()};
	};

	settings.setAudioSource(QStringLiteral("Mic"));
	// Setting the same value again must stay silent; the repeated calls further down check this
	// for other setters.
	settings.setAudioSource(QStringLiteral("Mic"));
	QCOMPARE(counts(), (QList<qsizetype>{1, 0, 0, 0, 0}));
	// Targets matter to the languages and to the running session, so one change raises both
	// counts.
	settings.setLanguageTargets({{"de", LanguageTarget{}}});
	QCOMPARE(counts(), (QList<qsizetype>{1, 1, 1, 0, 0}));
	// The session keeps its targets when only the spoken language changes.
	settings.setSourceLanguage(QStringLiteral("de"));
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 1, 0, 0}));
	settings.setCaptionMode(QStringLiteral("original"));
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2, 0, 0}));
	CaptionStyle changed = settings.captionStyle();
	changed.opacity = 40;
	settings.setCaptionStyle(changed);
	settings.setCaptionStyle(changed);
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2, 1, 0}));
	// The signal carries the new style, so a receiver need not ask for it.
	QCOMPARE(style.first().first().value<CaptionStyle>().opacity, 40);
	settings.setDuckingLevel(0.5f);
	settings.setSpeechLevel(0.5f);
	settings.setMuteOriginal(true);
	settings.setMuteOriginal(true);
	// Ducking, speech level and muting share one signal: three changes, with the repeated mute not
	// counted.
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2, 1, 3}));
	QCOMPARE(routing.size(), 0);
	settings.setStreamAudioLanguage(QStringLiteral("de"));
	settings.setStreamAudioLanguage(QStringLiteral("de"));
	settings.setDubRecordingTracks(true);
	// Two, as the repeated language is not a change while switching on the recording tracks is.
	QCOMPARE(routing.size(), 2);
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2, 1, 3}));
	QSignalSpy service(&settings, &Settings::serviceChanged);
	settings.setService(QStringLiteral("local"));
	settings.setService(QStringLiteral("local"));
	settings.setLocalModelFolder(QStringLiteral("/srv/models"));
	settings.setLocalThreads(1);
	settings.setLocalThreads(1);
	// The service and the folder make two. Setting one thread is a third change, except on a
	// machine whose default is already one.
	QCOMPARE(service.size(), Settings::defaultLocalThreads() == 1 ? 2 : 3);
	QCOMPARE(counts(), (QList<qsizetype>{1, 2, 2, 1, 3}));
}

void TestSettings::spokenLanguageLeavesDubbingTargets_data()
{
	QTest::addColumn<bool>("captions");
	QTest::addColumn<QString>("expected");
	// A language cannot be dubbed into itself. Its captions may stay, so "de" with both loses
	// dubbing, while "de" with dubbing alone has nothing left and goes; "fr" is untouched in both
	// rows.
	QTest::newRow("dubbing and captions: captions only remain") << true << "de:-C,fr:D-";
	QTest::newRow("dubbing only: removed") << false << "fr:D-";
}

void TestSettings::spokenLanguageLeavesDubbingTargets()
{
	QFETCH(bool, captions);
	QFETCH(QString, expected);

	Settings fresh;
	// The targets come first, because the rule under test is applied by the change of the spoken
	// language that follows.
	fresh.setLanguageTargets({{"de", LanguageTarget{true, captions}}, {"fr", LanguageTarget{}}});
	fresh.setSourceLanguage("de");
	QCOMPARE(settingText(fresh, "targets"), expected);
	QCOMPARE(savedConfig().value("sourceLanguage").toString(), QString("de"));
}

void TestSettings::captionOutputSettersSaveAndReloadAtOnce()
{
	Settings settings;
	// No save() is called here: each setter writes on its own, which the look at the disk after
	// each one confirms.
	settings.setStreamCaptionLanguage("es");
	QCOMPARE(savedConfig().value("streamCaptionLanguage"), QJsonValue("es"));
	settings.setTranscriptFiles(true);
	QCOMPARE(savedConfig().value("transcriptFiles"), QJsonValue(true));
	settings.setTranscriptFolder("/srv/captions");
	QCOMPARE(savedConfig().value("transcriptFolder"), QJsonValue("/srv/captions"));

	// A second object that shares nothing with the first but the file, so its values can have come
	// only from there.
	Settings reloaded;
	reloaded.load();
	QCOMPARE(reloaded.streamCaptionLanguage(), QStringLiteral("es"));
	QVERIFY(reloaded.transcriptFiles());
	QCOMPARE(reloaded.transcriptFolder(), QStringLiteral("/srv/captions"));
}

void TestSettings::captionTextSourceIsSavedSignalledAndGivenBack()
{
	Settings settings;
	QSignalSpy changed(&settings, &Settings::captionTextSourcesChanged);
	settings.setCaptionTextSource("fr", "My captions");
	settings.setCaptionTextSource("fr", "My captions");
	QCOMPARE(changed.count(), 1);
	// Stored as an object from language code to source name, the shape the loading tests plant.
	QCOMPARE(savedConfig().value("captionTextSources"), QJsonValue(QJsonObject{{"fr", "My captions"}}));
	Settings reloaded;
	reloaded.load();
	QCOMPARE(reloaded.captionTextSources(), (QMap<QString, QString>{{"fr", "My captions"}}));

	// An empty name gives the language back to the plug-in's own caption source.
	settings.setCaptionTextSource("fr", QString());
	// Two in all: the first assignment and this one, with the repetition in between not counted.
	QCOMPARE(changed.count(), 2);
	using Sources = QMap<QString, QString>;
	// The signal carries the whole map, not just the language that changed. The alias is needed
	// because the comma in the map's type would split the macro's arguments.
	QVERIFY(changed.last().first().value<Sources>().isEmpty());
	// With no entries left the member disappears from the file instead of staying as an empty
	// object.
	QVERIFY(!savedConfig().contains("captionTextSources"));
}

// Not the guiless variant, as the tests make QFont objects, which need a GUI application object to
// exist.
QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
