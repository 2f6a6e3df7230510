// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include "dock/plugin_dock.h"
#include "support/controller_harness.h"

// The dock as the module's entry makes it at start, on a real controller in a
// headless host, shown as a window of its own on the session's X display
// (there is no OBS main window to hold it). Texts come from the module's real
// locale table.
class DockFixture {
public:
	// Headless libobs and the locale table, once per test process.
	static bool startHost();
	static void stopHost();
	// No settings file and no stored key: the next controller starts afresh.
	static void resetSettings();
	// Settings the next controller loads at start.
	static void writeSettings(const QJsonObject &settings);
	// Saves a picture of the widget under the build folder and prints its path.
	static QString saveScreenshot(QWidget *widget, const QString &name);

	DockFixture();
	~DockFixture();

	PluginDock *dock() const { return dock_; }
	// The session control the dock works with, and the parts around it.
	ParlantaPlugin &plugin() { return h.parts.session(); }
	PluginParts &parts() { return h.parts; }
	template<typename T>
	T *find(const char *name) const
	{
		T *child = dock()->findChild<T *>(QLatin1String(name));
		if (!child)
			qFatal("DockFixture: no child named %s", name);
		return child;
	}
	// Shows the dock and waits until the display has drawn it.
	bool show();
	// Takes the dock out as the module does before the controller shuts down.
	void closeDock();

private:
	// Asked before the controller reads its settings, as the module asks.
	bool firstStart;

public:
	ControllerHarness h;

private:
	QPointer<PluginDock> dock_;
};
