// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <util/text-lookup.h>

#include "support/obs_fixture.h"
#include "support/store_entry.h"

// The locale table of the stand-in module declarations (tests/support/test_module.cpp).
extern lookup_t *obs_module_lookup;

bool DockFixture::startHost()
{
	if (!ObsFixture::start(false))
		return false;
	// A table already in place is kept, so a second call neither leaks it nor swaps it while texts
	// are being read from it.
	if (!obs_module_lookup)
		obs_module_lookup = text_lookup_create(PARLANTA_SOURCE_DIR "/data/locale/en-US.ini");
	return obs_module_lookup != nullptr;
}

void DockFixture::stopHost()
{
	// Clearing the pointer after the table is destroyed lets a later startHost() create a new one
	// instead of keeping a dangling address.
	text_lookup_destroy(obs_module_lookup);
	obs_module_lookup = nullptr;
	ObsFixture::stop();
}

void DockFixture::resetSettings()
{
	clearStoredKey();
	QFile::remove(Settings::filePath());
}

void DockFixture::writeSettings(const QJsonObject &settings)
{
	const QString path = Settings::filePath();
	QDir().mkpath(QFileInfo(path).absolutePath());
	QFile file(path);
	// qFatal ends the process, so no test goes on with settings other than those it asked for.
	if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(settings).toJson()) < 0)
		qFatal("DockFixture: cannot write %s", qPrintable(path));
}

QString DockFixture::saveScreenshot(QWidget *widget, const QString &name)
{
	const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
	QDir().mkpath(folder);
	const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
	if (!widget->grab().save(path))
		return {};
	qInfo("screenshot: %s", qPrintable(path));
	return path;
}

// firstStart is declared before h, so the file is looked for before the harness and its controller
// are built.
DockFixture::DockFixture() : firstStart(!QFileInfo::exists(Settings::filePath()))
{
	dock_ = PluginDock::openInHost(&h.parts.session(), h.parts.sources(), firstStart);
}

DockFixture::~DockFixture()
{
	closeDock();
}

void DockFixture::closeDock()
{
	// The QPointer is null once the dock is deleted, and this method clears it too, so the
	// destructor may call it again after a test has.
	if (dock_)
		dock_->closeInHost();
	dock_ = nullptr;
}

bool DockFixture::show()
{
	dock()->setVisible(true);
	return QTest::qWaitForWindowExposed(dock());
}
