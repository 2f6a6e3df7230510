// SPDX-License-Identifier: GPL-2.0-or-later
// The API key lives in the desktop's credential store (a real Secret Service:
// gnome-keyring on a private D-Bus session), never in the settings file, and a
// store that does not answer neither hangs the host nor loses the key.
#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "core/credential_store.h"
#include "core/parlanta_plugin.h"
#include "support/log_capture.h"

namespace {

const QString kKey = QStringLiteral("pk_live_test_3f9a1c0d");
const QString kOtherKey = QStringLiteral("pk_live_test_77e2b5aa");
const QString kUnavailableLine = QStringLiteral("[parlanta-obs] Parlanta: credential store unavailable");

QString keyInStore()
{
	CredentialStore store;
	QString key;
	return store.read(&key) == CredentialStore::Status::Ok ? key : QStringLiteral("<none>");
}

// Stops the Secret Service process, so that every call to it goes unanswered.
class FrozenStore {
public:
	FrozenStore()
	{
		pid = QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets").value();
		if (pid > 0)
			kill(pid, SIGSTOP);
	}
	~FrozenStore()
	{
		if (pid > 0)
			kill(pid, SIGCONT);
	}
	bool ok() const { return pid > 0; }

private:
	pid_t pid = 0;
};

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

private:
	QByteArray configText() const;
	void writeConfig(const QJsonObject &object);

	std::unique_ptr<QTemporaryDir> home;
};

void TestCredentialStore::init()
{
	home = std::make_unique<QTemporaryDir>();
	qputenv("HOME", home->path().toUtf8());
	CredentialStore().remove();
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
	ParlantaPlugin plugin;
	plugin.loadConfig();

	plugin.setApiKey(kKey);
	QCOMPARE(keyInStore(), kKey);
	plugin.setApiKey(kOtherKey);
	QCOMPARE(keyInStore(), kOtherKey);
	QVERIFY(!configText().isEmpty());
	QVERIFY(!configText().contains("apiKey"));
	QVERIFY(!configText().contains(kOtherKey.toUtf8()));

	plugin.setApiKey(QString());
	QCOMPARE(keyInStore(), QString("<none>"));
	for (const QString &line : log.lines())
		QVERIFY2(!line.contains(kKey) && !line.contains(kOtherKey), qPrintable(line));
}

void TestCredentialStore::keyComesBackFromTheStoreAtLoad()
{
	{
		ParlantaPlugin first;
		first.setApiKey(kKey);
	}
	ParlantaPlugin second;
	second.loadConfig();
	QCOMPARE(second.apiKey(), kKey);
}

void TestCredentialStore::legacyKeyMovesFromTheFileToTheStore()
{
	writeConfig({{"apiKey", kKey}, {"sourceLanguage", "de"}});
	ParlantaPlugin plugin;
	plugin.loadConfig();
	QCOMPARE(plugin.apiKey(), kKey);

	plugin.saveConfig();
	QCOMPARE(keyInStore(), kKey);
	QVERIFY(!configText().contains("apiKey"));
	QVERIFY(configText().contains("\"de\""));
}

void TestCredentialStore::unchangedKeyNeverTouchesTheStore()
{
	ParlantaPlugin plugin;
	plugin.loadConfig();
	plugin.setApiKey(kKey);

	FrozenStore frozen;
	QVERIFY(frozen.ok());
	LogCapture log;
	for (int step = 0; step < 20; ++step)
		plugin.setDuckingLevel(step / 20.0f);
	QVERIFY(!log.contains(kUnavailableLine));
	QVERIFY(!log.contains("failed to save config"));
}

void TestCredentialStore::silentStoreKeepsTheKeyInMemoryAndOutOfTheFile()
{
	FrozenStore frozen;
	QVERIFY(frozen.ok());
	LogCapture log;
	ParlantaPlugin plugin;

	QElapsedTimer elapsed;
	elapsed.start();
	plugin.loadConfig();
	plugin.setApiKey(kKey);
	plugin.setCaptionOpacity(50);
	// The bound is a few seconds per store, once: later calls do not wait again.
	QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));

	QCOMPARE(plugin.apiKey(), kKey);
	QCOMPARE(log.count(kUnavailableLine), 1);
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
	ParlantaPlugin plugin;
	plugin.loadConfig();
	plugin.saveConfig();

	QCOMPARE(plugin.apiKey(), kKey);
	QCOMPARE(QJsonDocument::fromJson(configText()).object().value("apiKey").toString(), kKey);
}

QTEST_MAIN(TestCredentialStore)
#include "tst_credential_store.moc"
