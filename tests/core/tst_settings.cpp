// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file: what loads from files of every shape, what is written back,
// and what happens when the folder cannot be written.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "core/parlanta_plugin.h"
#include "support/log_capture.h"

namespace {

// One setting in a comparable text form, so that a table row can name what it checks.
QString settingText(const ParlantaPlugin &plugin, const QString &name)
{
	if (name == "targets") {
		QStringList parts;
		const auto targets = plugin.languageTargets();
		for (auto it = targets.cbegin(); it != targets.cend(); ++it)
			parts << QStringLiteral("%1:%2%3").arg(it.key(), it->dubbing ? "D" : "-",
							       it->captions ? "C" : "-");
		return parts.join(',');
	}
	if (name == "audioSource")
		return plugin.audioSource();
	if (name == "sourceLanguage")
		return plugin.sourceLanguage();
	if (name == "duckingLevel")
		return QString::number(plugin.duckingLevel());
	if (name == "ttsVolume")
		return QString::number(plugin.ttsVolume());
	if (name == "muteOriginal")
		return plugin.muteOriginal() ? "true" : "false";
	if (name == "autoConnect")
		return plugin.autoConnect() ? "true" : "false";
	if (name == "captionMode")
		return plugin.captionMode();
	if (name == "captionOpacity")
		return QString::number(plugin.captionOpacity());
	if (name == "captionTextColor")
		return plugin.captionTextColor().isValid() ? plugin.captionTextColor().name(QColor::HexArgb)
							   : "invalid";
	if (name == "streamCaptionLanguage")
		return plugin.streamCaptionLanguage();
	if (name == "transcriptFiles")
		return plugin.transcriptFiles() ? "true" : "false";
	if (name == "transcriptFolder")
		return plugin.transcriptFolder();
	if (name == "captionFont")
		return QStringLiteral("%1/%2/%3")
			.arg(plugin.captionFont().family())
			.arg(plugin.captionFont().pointSize())
			.arg(plugin.captionFont().weight());
	qFatal("unknown setting %s", qPrintable(name));
}

}

class TestSettings : public QObject {
	Q_OBJECT

private slots:
	void init();
	void loadsEachFileShape_data();
	void loadsEachFileShape();
	void writesBackInCanonicalForm_data();
	void writesBackInCanonicalForm();
	void missingFileKeepsDefaultsSilentlyAndFirstSaveCreatesIt();
	void unwritableFolderWarnsAndKeepsSettings();
	void captionOutputSettersSaveAndReloadAtOnce();
	void spokenLanguageLeavesDubbingTargets_data();
	void spokenLanguageLeavesDubbingTargets();

private:
	void writeConfig(const QByteArray &contents);
	QJsonObject savedConfig();

	std::unique_ptr<QTemporaryDir> home;
};

void TestSettings::init()
{
	home = std::make_unique<QTemporaryDir>();
	qputenv("HOME", home->path().toUtf8());
}

void TestSettings::writeConfig(const QByteArray &contents)
{
	QDir().mkpath(home->path() + "/.config/parlanta-obs");
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	QVERIFY(file.open(QIODevice::WriteOnly));
	file.write(contents);
}

QJsonObject TestSettings::savedConfig()
{
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	if (!file.open(QIODevice::ReadOnly))
		return {};
	return QJsonDocument::fromJson(file.readAll()).object();
}

void TestSettings::loadsEachFileShape_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<QString>("setting");
	QTest::addColumn<QString>("expected");
	QTest::addColumn<bool>("parseWarning");

	QTest::newRow("older target form takes the shared switches")
		<< QByteArray(R"({"targetLanguages": ["fr", "de"], "dubbing": false, "captions": true})") << "targets"
		<< "de:-C,fr:-C" << false;
	QTest::newRow("older target form defaults to dubbing only")
		<< QByteArray(R"({"targetLanguages": ["ja"]})") << "targets" << "ja:D-" << false;
	QTest::newRow("target object without switches")
		<< QByteArray(R"({"targetLanguages": [{"code": "de"}]})") << "targets" << "de:D-" << false;
	QTest::newRow("later target with the same code wins")
		<< QByteArray(
			   R"({"targetLanguages": [{"code": "de"}, {"code": "de", "dubbing": false, "captions": true}]})")
		<< "targets" << "de:-C" << false;
	QTest::newRow("targets not an array") << QByteArray(R"({"targetLanguages": "de"})") << "targets" << "" << false;
	QTest::newRow("ducking level as a string") << QByteArray(R"({"duckingLevel": "0.5"})") << "duckingLevel"
						   << "0.2" << false;
	QTest::newRow("ducking level as a number") << QByteArray(R"({"duckingLevel": 0.5})") << "duckingLevel"
						   << "0.5" << false;
	QTest::newRow("ducking level beyond a float") << QByteArray(R"({"duckingLevel": 6.6e39})") << "duckingLevel"
						      << "0.2" << false;
	QTest::newRow("speech volume beyond a float, negative")
		<< QByteArray(R"({"ttsVolume": -1e300})") << "ttsVolume" << "1" << false;
	QTest::newRow("speech volume absent") << QByteArray(R"({})") << "ttsVolume" << "1" << false;
	QTest::newRow("audio source as a number")
		<< QByteArray(R"({"audioSource": 5})") << "audioSource" << "" << false;
	QTest::newRow("mute switch as a string") << QByteArray(R"({"muteOriginal": "yes"})") << "muteOriginal"
						 << "false" << false;
	QTest::newRow("auto-connect on") << QByteArray(R"({"autoConnect": true})") << "autoConnect" << "true" << false;
	QTest::newRow("opacity with a fraction") << QByteArray(R"({"captionOpacity": 50.5})") << "captionOpacity"
						 << "100" << false;
	QTest::newRow("opacity") << QByteArray(R"({"captionOpacity": 35})") << "captionOpacity" << "35" << false;
	QTest::newRow("six-digit colour is opaque")
		<< QByteArray(R"({"captionTextColor": "#112233"})") << "captionTextColor" << "#ff112233" << false;
	QTest::newRow("named colour") << QByteArray(R"({"captionTextColor": "red"})") << "captionTextColor"
				      << "#ffff0000" << false;
	QTest::newRow("unparsable colour is kept invalid")
		<< QByteArray(R"({"captionTextColor": "no colour"})") << "captionTextColor" << "invalid" << false;
	QTest::newRow("missing font keeps the default")
		<< QByteArray(R"({"captionMode": "original"})") << "captionFont" << "-apple-system/40/600" << false;
	QTest::newRow("font") << QByteArray(R"({"captionFont": "DejaVu Sans,22,-1,5,700,0,0,0,0,0,0,0,0,0,0,1"})")
			      << "captionFont" << "DejaVu Sans/22/700" << false;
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
	QTest::newRow("transcript folder") << QByteArray(R"({"transcriptFolder": "/srv/Captions — ü"})")
					   << "transcriptFolder" << "/srv/Captions — ü" << false;
}

void TestSettings::loadsEachFileShape()
{
	QFETCH(QByteArray, contents);
	QFETCH(QString, setting);
	QFETCH(QString, expected);
	QFETCH(bool, parseWarning);

	writeConfig(contents);
	LogCapture log;
	ParlantaPlugin fresh;
	fresh.loadConfig();

	QCOMPARE(settingText(fresh, setting), expected);
	QCOMPARE(log.contains("[parlanta-obs] Parlanta: failed to parse config: "), parseWarning);
	QCOMPARE(log.contains("[parlanta-obs] Parlanta: config loaded from " + fresh.configFilePath()), !parseWarning);
}

void TestSettings::writesBackInCanonicalForm_data()
{
	QTest::addColumn<QByteArray>("contents");
	QTest::addColumn<QString>("key");
	QTest::addColumn<QJsonValue>("expected");

	QTest::newRow("older targets become objects")
		<< QByteArray(R"({"targetLanguages": ["de"], "dubbing": false, "captions": true})") << "targetLanguages"
		<< QJsonValue(QJsonArray{QJsonObject{{"code", "de"}, {"dubbing", false}, {"captions", true}}});
	QTest::newRow("no top-level dubbing switch")
		<< QByteArray(R"({"targetLanguages": ["de"], "dubbing": false})") << "dubbing" << QJsonValue();
	QTest::newRow("no top-level captions switch")
		<< QByteArray(R"({"targetLanguages": ["de"], "captions": true})") << "captions" << QJsonValue();
	QTest::newRow("six-digit colour gains alpha")
		<< QByteArray(R"({"captionTextColor": "#112233"})") << "captionTextColor" << QJsonValue("#ff112233");
	QTest::newRow("default text colour") << QByteArray("{}") << "captionTextColor" << QJsonValue("#ffffffff");
	QTest::newRow("default background") << QByteArray("{}") << "captionBgColor" << QJsonValue("#00000000");
	QTest::newRow("ducking level widened from float")
		<< QByteArray("{}") << "duckingLevel" << QJsonValue(double(0.2f));
	QTest::newRow("closed captions off by default")
		<< QByteArray("{}") << "streamCaptionLanguage" << QJsonValue("");
	QTest::newRow("transcript files off by default") << QByteArray("{}") << "transcriptFiles" << QJsonValue(false);
	QTest::newRow("transcript folder kept") << QByteArray(R"({"transcriptFolder": "/srv/captions"})")
						<< "transcriptFolder" << QJsonValue("/srv/captions");
	QTest::newRow("unknown keys are dropped") << QByteArray(R"({"extra": 1})") << "extra" << QJsonValue();
}

void TestSettings::writesBackInCanonicalForm()
{
	QFETCH(QByteArray, contents);
	QFETCH(QString, key);
	QFETCH(QJsonValue, expected);

	writeConfig(contents);
	ParlantaPlugin fresh;
	fresh.loadConfig();
	fresh.saveConfig();

	const QJsonObject saved = savedConfig();
	QCOMPARE(saved.value(key), expected.isNull() ? QJsonValue(QJsonValue::Undefined) : expected);
	// The fourteen keys of the settings, and the three of the caption outputs.
	QCOMPARE(saved.size(), 17);
}

void TestSettings::missingFileKeepsDefaultsSilentlyAndFirstSaveCreatesIt()
{
	LogCapture log;
	ParlantaPlugin fresh;
	fresh.loadConfig();
	QCOMPARE(fresh.sourceLanguage(), QString("en"));
	QCOMPARE(fresh.captionMode(), QString("translated"));
	QVERIFY(!log.contains("config"));

	fresh.setCaptionOpacity(70);
	QCOMPARE(savedConfig().value("captionOpacity").toInt(), 70);
}

void TestSettings::unwritableFolderWarnsAndKeepsSettings()
{
	// A file where the folder should be: nothing can be created below it, even by root.
	QDir().mkpath(home->path() + "/.config");
	QFile blocker(home->path() + "/.config/parlanta-obs");
	QVERIFY(blocker.open(QIODevice::WriteOnly));
	blocker.close();

	LogCapture log;
	ParlantaPlugin fresh;
	fresh.setCaptionMode("original");
	QCOMPARE(fresh.captionMode(), QString("original"));
	QVERIFY(log.contains("[parlanta-obs] Parlanta: failed to save config to " + fresh.configFilePath()));
}

void TestSettings::spokenLanguageLeavesDubbingTargets_data()
{
	QTest::addColumn<bool>("captions");
	QTest::addColumn<QString>("expected");
	QTest::newRow("dubbing and captions: captions only remain") << true << "de:-C,fr:D-";
	QTest::newRow("dubbing only: removed") << false << "fr:D-";
}

void TestSettings::spokenLanguageLeavesDubbingTargets()
{
	QFETCH(bool, captions);
	QFETCH(QString, expected);

	ParlantaPlugin fresh;
	fresh.setLanguageTargets({{"de", LanguageTarget{true, captions}}, {"fr", LanguageTarget{}}});
	fresh.setSourceLanguage("de");
	QCOMPARE(settingText(fresh, "targets"), expected);
	QCOMPARE(savedConfig().value("sourceLanguage").toString(), QString("de"));
}

void TestSettings::captionOutputSettersSaveAndReloadAtOnce()
{
	ParlantaPlugin plugin;
	plugin.setStreamCaptionLanguage("es");
	QCOMPARE(savedConfig().value("streamCaptionLanguage"), QJsonValue("es"));
	plugin.setTranscriptFiles(true);
	QCOMPARE(savedConfig().value("transcriptFiles"), QJsonValue(true));
	plugin.setTranscriptFolder("/srv/captions");
	QCOMPARE(savedConfig().value("transcriptFolder"), QJsonValue("/srv/captions"));

	ParlantaPlugin reloaded;
	reloaded.loadConfig();
	QCOMPARE(reloaded.streamCaptionLanguage(), QStringLiteral("es"));
	QVERIFY(reloaded.transcriptFiles());
	QCOMPARE(reloaded.transcriptFolder(), QStringLiteral("/srv/captions"));
}

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
