// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's service choice and its group "On this computer", driven as a
// user would: no sign-in for a local session, the grid of the languages the
// local service serves with their voices, the thread count, and "Prepare
// languages" with its progress, its cancel and its word when offline. The
// service is a stand-in with the local service's lines (tests/core/stand_in_service.py).
#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QtTest>

#include "core/local_service.h"
#include "dock/dock_fixture.h"
#include "dock/dock_section.h"

namespace {

const QString kStandIn = QStringLiteral(PARLANTA_SOURCE_DIR "/tests/core/stand_in_service.py");
constexpr int kWaitMs = 10000;

QStringList gridCodes(QTableWidget *table)
{
	QStringList codes;
	for (int row = 0; row < table->rowCount(); ++row)
		codes.append(table->item(row, 0)->data(Qt::UserRole).toString());
	return codes;
}

QString gridLabel(QTableWidget *table, const QString &code)
{
	for (int row = 0; row < table->rowCount(); ++row) {
		if (table->item(row, 0)->data(Qt::UserRole).toString() == code)
			return table->item(row, 0)->text();
	}
	return QString();
}

QString gridTip(QTableWidget *table, const QString &code)
{
	for (int row = 0; row < table->rowCount(); ++row) {
		if (table->item(row, 0)->data(Qt::UserRole).toString() == code)
			return table->item(row, 0)->toolTip();
	}
	return QString();
}

// Chooses an entry of a combo box with the keyboard, as a user would.
void chooseByKeyboard(QComboBox *combo, int index)
{
	combo->setFocus();
	QTest::keyClick(combo, Qt::Key_Home);
	for (int i = 0; i < index; ++i)
		QTest::keyClick(combo, Qt::Key_Down);
}

}

class TestPluginDockLocal : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void onThisComputerNeedsNoSignIn();
	void gridShowsTheServedLanguagesWithTheirVoices();
	void targetsTheServiceDoesNotServeGo();
	void threadCountWritesThrough();
	void prepareShowsProgressThenItsOutcome_data();
	void prepareShowsProgressThenItsOutcome();
	void prepareCanBeCancelled();
	void sessionStartShowsItsFetchAndCancelStopsIt();
};

void TestPluginDockLocal::initTestCase()
{
	QVERIFY(DockFixture::startHost());
	qputenv("PARLANTA_LOCAL_SERVICE", kStandIn.toUtf8());
}

void TestPluginDockLocal::cleanupTestCase()
{
	DockFixture::stopHost();
}

void TestPluginDockLocal::init()
{
	DockFixture::resetSettings();
	qputenv("STAND_IN_SERVICE_MODE", "listen");
}

void TestPluginDockLocal::onThisComputerNeedsNoSignIn()
{
	DockFixture f;
	QVERIFY(f.show());
	QVERIFY(f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(!f.find<QWidget>("localSection")->isVisible());

	auto *service = f.find<QComboBox>("serviceCombo");
	chooseByKeyboard(service, 1);
	QCOMPARE(f.plugin().settings().service(), QStringLiteral("local"));
	QVERIFY(!f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(f.find<QWidget>("sessionPanel")->isVisible());
	QVERIFY(f.find<QPushButton>("startButton")->isEnabled());
	// No account, so nothing to sign out of.
	QVERIFY(!f.find<QPushButton>("logoutButton")->isVisible());
	QVERIFY(f.find<QWidget>("localSection")->isVisible());

	chooseByKeyboard(service, 0);
	QCOMPARE(f.plugin().settings().service(), QStringLiteral("cloud"));
	QVERIFY(f.find<QWidget>("loginPanel")->isVisible());
	QVERIFY(!f.find<QWidget>("sessionPanel")->isVisible());
}

void TestPluginDockLocal::gridShowsTheServedLanguagesWithTheirVoices()
{
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	DockFixture f;
	auto *table = f.find<QTableWidget>("languageTable");
	QTRY_COMPARE_WITH_TIMEOUT(gridCodes(table).size(), 3, kWaitMs);
	// Japanese, which the service cannot translate into, is left out; the spoken English stays.
	// The grid's order is the names' order: German, English, Spanish.
	QCOMPARE(gridCodes(table), (QStringList{"de", "en", "es"}));
	// A neural voice is starred, as the legend under the grid says; each name's tip states its voice.
	QVERIFY2(gridLabel(table, "en").endsWith(QStringLiteral(" \u2605")), qPrintable(gridLabel(table, "en")));
	QVERIFY(!gridLabel(table, "es").contains(QStringLiteral("\u2605")));
	QCOMPARE(gridTip(table, "en"), QStringLiteral("neural voice"));
	QCOMPARE(gridTip(table, "es"), QStringLiteral("basic voice"));
	QVERIFY(f.find<QLabel>("voiceLegendLabel")->isVisibleTo(f.dock()));
	// Only a language it recognises can be spoken: German, which it cannot hear, cannot be chosen.
	auto *spoken = qobject_cast<QStandardItemModel *>(f.find<QComboBox>("sourceLangCombo")->model());
	QVERIFY(spoken);
	const auto spokenChoice = [spoken](const char *code) {
		for (int row = 0; row < spoken->rowCount(); ++row) {
			if (spoken->item(row)->data(Qt::UserRole).toString() == QLatin1String(code))
				return spoken->item(row)->isEnabled();
		}
		return false;
	};
	QVERIFY(spokenChoice("en"));
	QVERIFY(spokenChoice("ja"));
	QVERIFY(!spokenChoice("de"));
	QVERIFY(!spokenChoice("fr"));

	// The cloud serves the whole catalogue.
	chooseByKeyboard(f.find<QComboBox>("serviceCombo"), 0);
	QVERIFY(gridCodes(table).size() > 3);
	QVERIFY(!gridLabel(table, "en").contains(QStringLiteral("\u2605")));
	QVERIFY(gridTip(table, "en").isEmpty());
	QVERIFY(!f.find<QLabel>("voiceLegendLabel")->isVisibleTo(f.dock()));
	QVERIFY(spokenChoice("de"));
}

void TestPluginDockLocal::targetsTheServiceDoesNotServeGo()
{
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")},
				    {QStringLiteral("targetLanguages"),
				     QJsonArray{QJsonObject{{"code", "ja"}, {"captions", true}, {"dubbing", false}},
						QJsonObject{{"code", "es"}, {"captions", true}, {"dubbing", true}}}}});
	DockFixture f;
	auto *table = f.find<QTableWidget>("languageTable");
	// Japanese, which this computer cannot translate into, would have the session refused.
	QTRY_COMPARE_WITH_TIMEOUT(f.plugin().settings().targetLanguageCodes(), QStringList{"es"}, kWaitMs);
	QCOMPARE(gridCodes(table).size(), 3);
	const int spanish = int(gridCodes(table).indexOf("es"));
	QVERIFY(table->cellWidget(spanish, 1)->findChild<QCheckBox *>()->isChecked());
}

void TestPluginDockLocal::threadCountWritesThrough()
{
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	DockFixture f;
	auto *threads = f.find<QSpinBox>("localThreadsSpin");
	QCOMPARE(threads->value(), Settings::defaultLocalThreads());
	QCOMPARE(threads->minimum(), 1);
	QCOMPARE(threads->maximum(), Settings::maxLocalThreads());
	threads->setValue(1);
	QCOMPARE(f.plugin().settings().localThreads(), 1);
}

void TestPluginDockLocal::prepareShowsProgressThenItsOutcome_data()
{
	QTest::addColumn<QByteArray>("mode");
	QTest::addColumn<QString>("told");
	QTest::newRow("online") << QByteArray("listen") << QStringLiteral("The models of these languages are ready.");
	QTest::newRow("offline") << QByteArray("offline")
				 << QStringLiteral("Not downloaded (is this computer offline?): google-t5/t5-small");
}

void TestPluginDockLocal::prepareShowsProgressThenItsOutcome()
{
	QFETCH(QByteArray, mode);
	QFETCH(QString, told);
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	DockFixture f;
	QVERIFY(f.show());
	qputenv("STAND_IN_SERVICE_MODE", mode);
	auto *progress = f.find<QProgressBar>("prepareProgressBar");
	QStringList formats;
	connect(progress, &QProgressBar::valueChanged, progress, [&] { formats.append(progress->text()); });
	QTest::mouseClick(f.find<QPushButton>("prepareLanguagesButton"), Qt::LeftButton);
	QVERIFY(progress->isVisible());
	QVERIFY(f.find<QPushButton>("cancelPrepareButton")->isVisible());
	auto *message = f.find<QLabel>("localMessageLabel");
	QTRY_VERIFY_WITH_TIMEOUT(message->isVisible() && message->text().contains(told), kWaitMs);
	QVERIFY(!progress->isVisible());
	QVERIFY(f.find<QPushButton>("prepareLanguagesButton")->isEnabled());
	// The sizes as the service gave them.
	QVERIFY2(formats.contains(QStringLiteral("30 of 30 MB")), qPrintable(formats.join(QLatin1Char('|'))));
}

void TestPluginDockLocal::prepareCanBeCancelled()
{
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	DockFixture f;
	QVERIFY(f.show());
	qputenv("STAND_IN_SERVICE_MODE", "slow");
	auto *progress = f.find<QProgressBar>("prepareProgressBar");
	QTest::mouseClick(f.find<QPushButton>("prepareLanguagesButton"), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(progress->value() > 0 || progress->text().contains(QStringLiteral(" MB")), kWaitMs);
	QTest::mouseClick(f.find<QPushButton>("cancelPrepareButton"), Qt::LeftButton);
	auto *message = f.find<QLabel>("localMessageLabel");
	QTRY_VERIFY_WITH_TIMEOUT(message->text().contains(QStringLiteral("Download cancelled.")), kWaitMs);
	QVERIFY(!progress->isVisible());
}

void TestPluginDockLocal::sessionStartShowsItsFetchAndCancelStopsIt()
{
	DockFixture::writeSettings({{QStringLiteral("service"), QStringLiteral("local")}});
	DockFixture f;
	QVERIFY(f.show());
	auto *progress = f.find<QProgressBar>("prepareProgressBar");
	QTRY_VERIFY_WITH_TIMEOUT(f.find<QTableWidget>("languageTable")->rowCount() == 3, kWaitMs);

	// Two seconds of fetching before the service listens: the bar follows, and goes once it listens.
	qputenv("STAND_IN_SERVICE_MODE", "progress");
	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), kWaitMs);
	QTRY_VERIFY_WITH_TIMEOUT(progress->text() == QStringLiteral("40 of 40 MB") || !progress->isVisible(), kWaitMs);
	QTRY_VERIFY_WITH_TIMEOUT(!progress->isVisible(), kWaitMs);
	QVERIFY(f.plugin().localService()->isReady());
	f.plugin().stopSession();
	QTRY_VERIFY(!f.plugin().localService()->isActive());
	QTRY_VERIFY(f.find<QPushButton>("startButton")->isEnabled());

	// Cancelled while it fetches: the session stops and nothing runs.
	QTest::mouseClick(f.find<QPushButton>("startButton"), Qt::LeftButton);
	QTRY_VERIFY_WITH_TIMEOUT(progress->isVisible(), kWaitMs);
	QTest::mouseClick(f.find<QPushButton>("cancelPrepareButton"), Qt::LeftButton);
	QVERIFY(!progress->isVisible());
	QVERIFY(!f.plugin().localService()->isActive());
}

QTEST_MAIN(TestPluginDockLocal)
#include "tst_plugin_dock_local.moc"
