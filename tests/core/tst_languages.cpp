// SPDX-License-Identifier: GPL-2.0-or-later
// The language catalogue and the lists and JSON derived from the target map.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QtTest>

#include "common/language_info.h"
#include "plugin_parts.h"

// Pins the language catalogue's order and naming, then drives the settings and account objects of
// a PluginParts to check what they derive and signal. The tests of the lists and of the limit each
// build their own PluginParts, change it through its setters where needed and read the results
// back from the same object. The display-name test runs once per row of its data function.
class TestLanguages : public QObject {
	Q_OBJECT

private slots:
	void catalogueIsAlphabeticalByNameWithUniqueCodes();
	void displayNames_data();
	void displayNames();
	void listsFollowCodeOrderAndSwitches();
	void emptyTargetsGiveEmptyLists();
	void limitChangesAreSignalledOnce();
};

void TestLanguages::catalogueIsAlphabeticalByNameWithUniqueCodes()
{
	QCOMPARE(kSupportedLanguages.size(), 32);
	QCOMPARE(kSupportedLanguages.first().code, QString("ar"));
	QCOMPARE(kSupportedLanguages.last().name, QString("Vietnamese"));
	QSet<QString> codes;
	for (int i = 0; i < kSupportedLanguages.size(); ++i) {
		codes.insert(kSupportedLanguages[i].code);
		QCOMPARE(kSupportedLanguages[i].code, kSupportedLanguages[i].code.toLower());
		// The first entry has no predecessor to compare with. The strict comparison also rules out
		// two entries with the same name.
		if (i > 0)
			QVERIFY(kSupportedLanguages[i - 1].name < kSupportedLanguages[i].name);
	}
	// A set drops duplicates, so 32 codes left from 32 entries means that none occurs twice.
	QCOMPARE(codes.size(), 32);
}

void TestLanguages::displayNames_data()
{
	QTest::addColumn<QString>("code");
	QTest::addColumn<QString>("name");
	QTest::newRow("catalogue code") << "de" << "German";
	QTest::newRow("three-letter code") << "fil" << "Filipino";
	QTest::newRow("Catalan, which the service speaks") << "ca" << "Catalan";
	// Outside the catalogue a code is named by the locale data, in English as
	// the catalogue's names are, so that source names never mix languages.
	QTest::newRow("codes are case-sensitive") << "DE" << "German";
	QTest::newRow("outside the catalogue") << "eu" << "Basque";
	// With no name to be found, the code itself is shown in upper case; an empty code stays empty.
	QTest::newRow("unknown code") << "xx" << "XX";
	QTest::newRow("empty code") << "" << "";
}

void TestLanguages::displayNames()
{
	QFETCH(QString, code);
	QFETCH(QString, name);
	QCOMPARE(languageDisplayName(code), name);
}

void TestLanguages::listsFollowCodeOrderAndSwitches()
{
	PluginParts parts;
	// The first switch is dubbing, the second captions: "fr" with {true, false} must appear among
	// the dubbing languages only. The codes are given out of order so that the sorted results
	// below prove something.
	parts.settings().setLanguageTargets({{"ja", {true, true}}, {"de", {false, false}}, {"fr", {true, false}}});

	QCOMPARE(parts.settings().targetLanguageCodes(), QStringList({"de", "fr", "ja"}));
	QCOMPARE(parts.settings().dubbingLanguages(), QStringList({"fr", "ja"}));
	QCOMPARE(parts.settings().captionLanguages(), QStringList({"ja"}));
	// QJsonObject keeps its keys sorted, so the compact text is stable and can be compared byte
	// for byte.
	QCOMPARE(QJsonDocument(parts.settings().buildTargetLanguagesJson()).toJson(QJsonDocument::Compact),
		 QByteArray(R"([{"captions":false,"code":"de","dubbing":false},)"
			    R"({"captions":false,"code":"fr","dubbing":true},)"
			    R"({"captions":true,"code":"ja","dubbing":true}])"));
}

void TestLanguages::emptyTargetsGiveEmptyLists()
{
	PluginParts parts;
	QVERIFY(parts.settings().targetLanguageCodes().isEmpty());
	QVERIFY(parts.settings().dubbingLanguages().isEmpty());
	QVERIFY(parts.settings().captionLanguages().isEmpty());
	QVERIFY(parts.settings().buildTargetLanguagesJson().isEmpty());
}

void TestLanguages::limitChangesAreSignalledOnce()
{
	PluginParts parts;
	QSignalSpy spy(&parts.account(), &Account::maxTargetLanguagesChanged);
	parts.account().setMaxTargetLanguages(3);
	parts.account().setMaxTargetLanguages(3);
	// Called by name and directly, so the slot has finished before the next line. It brings the
	// limit 3 again, which must not signal; only the first change to 3 and the reset to 0 count.
	QVERIFY(QMetaObject::invokeMethod(&parts.session(), "onAuthSucceeded", Qt::DirectConnection,
					  Q_ARG(QJsonObject, {}), Q_ARG(QJsonObject, {}), Q_ARG(int, 3)));
	parts.account().resetMaxTargetLanguages();
	QCOMPARE(spy.size(), 2);
	QCOMPARE(spy.at(0).at(0).toInt(), 3);
	QCOMPARE(spy.at(1).at(0).toInt(), 0);
	QCOMPARE(parts.account().maxTargetLanguages(), 0);
}

QTEST_MAIN(TestLanguages)
#include "tst_languages.moc"
