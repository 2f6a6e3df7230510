// SPDX-License-Identifier: GPL-2.0-or-later
// The API key lives in the desktop's credential store (a real Secret Service:
// gnome-keyring on a private D-Bus session), never in the settings file; a
// store that does not answer neither hangs the host nor loses the key, and is
// reported only once it has been silent for long; a store whose unlock prompt
// the user dismissed is not asked again until the user retries.
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "core/credential_store.h"
#include "plugin_parts.h"
#include "support/frozen_store.h"
#include "support/locked_keyring.h"
#include "support/log_capture.h"
#include "support/store_entry.h"

namespace {

const QString kKey = QStringLiteral("pk_live_test_3f9a1c0d");
const QString kOtherKey = QStringLiteral("pk_live_test_77e2b5aa");
const QString kThirdKey = QStringLiteral("pk_live_test_0c41d9e2");
// The keyring's prompter starts on first use.
constexpr int kPromptWaitMs = 15000;
const QString kUnavailableLine = QStringLiteral("[parlanta-obs] Parlanta: credential store unavailable");
const QString kLateLine = QStringLiteral("[parlanta-obs] Parlanta: credential store has not answered yet");
const QString kBackLine = QStringLiteral("[parlanta-obs] Parlanta: credential store available again");
// Past the store's answer deadline of 3 s.
constexpr int kPastDeadlineMs = 3600;

// What a start-up reads, in its order: the settings' file, then the account's key.
void loadConfig(PluginParts &parts)
{
	parts.settings().load();
	parts.account().load();
}

}

class TestCredentialStore : public QObject {
	Q_OBJECT

private slots:
	void init();
	void storesReplacesAndRemovesTheKey();
	void keyComesBackFromTheStoreAtLoad();
	void legacyKeyMovesFromTheFileToTheStore();
	void unchangedKeyNeverTouchesTheStore();
	void silentStoreKeepsTheKeyInMemoryAndOutOfTheFile();
	void silentStoreCarriesLegacyKeyOverUnchanged();
	void signOutDropsTheLegacyKeyAtOnce_data();
	void signOutDropsTheLegacyKeyAtOnce();
	void storeThatComesBackGetsTheKey();
	void storeSilentForLongIsReportedUnavailableOnce();
	void dismissedUnlockPromptIsNotAskedAgainUntilRetried();

private:
	QByteArray configText() const;
	void writeConfig(const QJsonObject &object);

	std::unique_ptr<QTemporaryDir> home;
};

void TestCredentialStore::init()
{
	home = std::make_unique<QTemporaryDir>();
	qputenv("HOME", home->path().toUtf8());
	clearStoredKey();
}

QByteArray TestCredentialStore::configText() const
{
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void TestCredentialStore::writeConfig(const QJsonObject &object)
{
	QDir().mkpath(home->path() + "/.config/parlanta-obs");
	QFile file(home->path() + "/.config/parlanta-obs/config.json");
	QVERIFY(file.open(QIODevice::WriteOnly));
	file.write(QJsonDocument(object).toJson());
}

void TestCredentialStore::storesReplacesAndRemovesTheKey()
{
	LogCapture log;
	PluginParts parts;
	loadConfig(parts);

	parts.account().setApiKey(kKey);
	QTRY_COMPARE(storedKey(), kKey);
	parts.account().setApiKey(kOtherKey);
	QTRY_COMPARE(storedKey(), kOtherKey);
	QVERIFY(!configText().isEmpty());
	QVERIFY(!configText().contains("apiKey"));
	QVERIFY(!configText().contains(kOtherKey.toUtf8()));

	parts.account().setApiKey(QString());
	QTRY_COMPARE(storedKey(), QString("<none>"));
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(kKey) && !line.contains(kOtherKey), qPrintable(line));
}

void TestCredentialStore::keyComesBackFromTheStoreAtLoad()
{
	{
		PluginParts first;
		first.account().setApiKey(kKey);
		QTRY_COMPARE(storedKey(), kKey);
	}
	PluginParts second;
	QSignalSpy loaded(&second.account(), &Account::apiKeyLoaded);
	loadConfig(second);
	// The store answers through the event loop; loading does not wait for it.
	QCOMPARE(second.account().apiKey(), QString());
	QTRY_COMPARE(second.account().apiKey(), kKey);
	QCOMPARE(loaded.count(), 1);
}

void TestCredentialStore::legacyKeyMovesFromTheFileToTheStore()
{
	writeConfig({{"apiKey", kKey}, {"sourceLanguage", "de"}});
	PluginParts parts;
	loadConfig(parts);
	QCOMPARE(parts.account().apiKey(), kKey);

	QTRY_COMPARE(storedKey(), kKey);
	QTRY_VERIFY(!configText().contains("apiKey"));
	QVERIFY(configText().contains("\"de\""));
}

void TestCredentialStore::unchangedKeyNeverTouchesTheStore()
{
	PluginParts parts;
	loadConfig(parts);
	parts.account().setApiKey(kKey);
	QTRY_COMPARE(storedKey(), kKey);

	FrozenStore frozen;
	QVERIFY(frozen.ok());
	LogCapture log;
	for (int step = 0; step < 20; ++step)
		parts.settings().setDuckingLevel(step / 20.0f);
	// A call to the frozen store would be reported once its deadline passed.
	QTest::qWait(kPastDeadlineMs);
	QVERIFY(!log.contains(kLateLine));
	QVERIFY(!log.contains(kUnavailableLine));
	QVERIFY(!log.contains("failed to save config"));
}

void TestCredentialStore::silentStoreKeepsTheKeyInMemoryAndOutOfTheFile()
{
	FrozenStore frozen;
	QVERIFY(frozen.ok());
	LogCapture log;
	PluginParts parts;

	QElapsedTimer elapsed;
	elapsed.start();
	loadConfig(parts);
	parts.account().setApiKey(kKey);
	parts.settings().setDuckingLevel(0.5f);
	// Nothing waits for the store.
	QVERIFY2(elapsed.elapsed() < 1000, qPrintable(QString::number(elapsed.elapsed())));

	// Only slow so far: noted, no alarm.
	QTRY_COMPARE(log.count(kLateLine), 1);
	parts.settings().setDuckingLevel(0.6f);
	QTest::qWait(kPastDeadlineMs);
	QCOMPARE(log.count(kLateLine), 1);
	QVERIFY(!log.contains(kUnavailableLine));
	QCOMPARE(parts.account().apiKey(), kKey);
	QVERIFY(!configText().isEmpty());
	QVERIFY(!configText().contains(kKey.toUtf8()));
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(kKey), qPrintable(line));
}

void TestCredentialStore::silentStoreCarriesLegacyKeyOverUnchanged()
{
	writeConfig({{"apiKey", kKey}});
	FrozenStore frozen;
	QVERIFY(frozen.ok());
	PluginParts parts;
	loadConfig(parts);
	parts.settings().save();

	QCOMPARE(parts.account().apiKey(), kKey);
	QCOMPARE(QJsonDocument::fromJson(configText()).object().value("apiKey").toString(), kKey);
}

void TestCredentialStore::signOutDropsTheLegacyKeyAtOnce_data()
{
	QTest::addColumn<QString>("newKey");
	QTest::newRow("sign-out") << QString();
	QTest::newRow("another key") << kOtherKey;
}

void TestCredentialStore::signOutDropsTheLegacyKeyAtOnce()
{
	QFETCH(QString, newKey);
	writeConfig({{"apiKey", kKey}});
	FrozenStore frozen;
	QVERIFY(frozen.ok());
	PluginParts parts;
	loadConfig(parts);
	parts.account().setApiKey(newKey);

	QVERIFY(!configText().contains("apiKey"));
	QVERIFY(!configText().contains(kKey.toUtf8()));
	QVERIFY(!configText().contains(kOtherKey.toUtf8()));
}

void TestCredentialStore::storeThatComesBackGetsTheKey()
{
	LogCapture log;
	PluginParts parts;
	{
		FrozenStore frozen;
		QVERIFY(frozen.ok());
		loadConfig(parts);
		parts.account().setApiKey(kKey);
		QTRY_COMPARE(log.count(kLateLine), 1);
	}
	// The calls still out are answered once the store runs again; a store that was only late raised no alarm.
	QTRY_COMPARE_WITH_TIMEOUT(storedKey(), kKey, 10000);
	QVERIFY(!log.contains(kUnavailableLine));
	QVERIFY(!log.contains(kBackLine));
}

void TestCredentialStore::storeSilentForLongIsReportedUnavailableOnce()
{
	LogCapture log;
	PluginParts parts;
	QElapsedTimer elapsed;
	{
		FrozenStore frozen;
		QVERIFY(frozen.ok());
		elapsed.start();
		loadConfig(parts);
		parts.account().setApiKey(kKey);
		QTRY_VERIFY_WITH_TIMEOUT(log.contains(kUnavailableLine), ApiKeyStore::kUnavailableAfterMs + 5000);
		// A coarse timer may fire up to 5 % early.
		QVERIFY(elapsed.elapsed() >= ApiKeyStore::kUnavailableAfterMs * 95 / 100);
		QCOMPARE(log.count(kLateLine), 1);
		QCOMPARE(log.count(kUnavailableLine), 1);
	}
	QTRY_VERIFY_WITH_TIMEOUT(log.contains(kBackLine), 10000);
	QTRY_COMPARE(storedKey(), kKey);
	QCOMPARE(log.count(kUnavailableLine), 1);
}

void TestCredentialStore::dismissedUnlockPromptIsNotAskedAgainUntilRetried()
{
	LogCapture log;
	PluginParts parts;
	loadConfig(parts);
	parts.account().setApiKey(kOtherKey);
	QTRY_COMPARE(storedKey(), kOtherKey);

	LockedKeyring keyring;
	QVERIFY(keyring.ok());
	QSignalSpy denied(parts.account().keyStore(), &ApiKeyStore::accessDenied);
	parts.account().setApiKey(kKey);
	QVERIFY(LockedKeyring::dismissPrompt(kPromptWaitMs));
	QVERIFY(denied.wait(kPromptWaitMs));
	QVERIFY(log.contains(QStringLiteral("[parlanta-obs] Parlanta: credential store refused access")));
	QVERIFY(!log.contains(kUnavailableLine));

	// Neither another change nor time brings the prompt back.
	parts.account().setApiKey(kThirdKey);
	parts.settings().setDuckingLevel(0.4f);
	QTest::qWait(kPastDeadlineMs);
	QVERIFY(!LockedKeyring::promptShown());
	QCOMPARE(denied.size(), 1);
	QCOMPARE(parts.account().apiKey(), kThirdKey);
	QVERIFY(!configText().contains(kThirdKey.toUtf8()));

	// The user's retry asks once more; the keyring, unlocked meanwhile, takes the key.
	QVERIFY(keyring.unlock());
	parts.account().keyStore()->retry();
	QTRY_COMPARE(storedKey(), kThirdKey);
	QCOMPARE(denied.size(), 1);
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(kKey) && !line.contains(kThirdKey), qPrintable(line));
}

QTEST_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
