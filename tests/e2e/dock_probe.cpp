// SPDX-License-Identifier: GPL-2.0-or-later
// A test-only OBS module for the smoke check: a few seconds after OBS has
// finished loading it looks at OBS's main window from inside and writes what
// it finds about the Parlanta dock to $PARLANTA_DOCK_PROBE_OUT: whether the
// host holds it, whether it is visible and docked, in which area, and which
// menu lists its toggle action.
#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QMenu>
#include <QTimer>

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {

constexpr int kProbeDelayMs = 3000;
constexpr const char *kDockId = "ParlantaDock";

QString areaName(Qt::DockWidgetArea area)
{
	switch (area) {
	case Qt::LeftDockWidgetArea:
		return QStringLiteral("left");
	case Qt::RightDockWidgetArea:
		return QStringLiteral("right");
	case Qt::TopDockWidgetArea:
		return QStringLiteral("top");
	case Qt::BottomDockWidgetArea:
		return QStringLiteral("bottom");
	default:
		return QStringLiteral("none");
	}
}

void probe()
{
	auto *main = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	QStringList lines;
	QDockWidget *frame = nullptr;
	if (main) {
		// OBS wraps the module's widget in a dock of its own and gives both the id: the frame
		// is the one not held by another.
		for (QDockWidget *dock : main->findChildren<QDockWidget *>(QLatin1String(kDockId))) {
			if (!qobject_cast<QDockWidget *>(dock->parentWidget()))
				frame = dock;
		}
	}
	lines << QStringLiteral("registered=%1").arg(frame ? 1 : 0);
	if (frame) {
		lines << QStringLiteral("title=%1").arg(frame->windowTitle());
		lines << QStringLiteral("visible=%1").arg(frame->isVisible() ? 1 : 0);
		lines << QStringLiteral("floating=%1").arg(frame->isFloating() ? 1 : 0);
		lines << QStringLiteral("area=%1").arg(areaName(main->dockWidgetArea(frame)));
		QStringList neighbours;
		for (QDockWidget *other : main->findChildren<QDockWidget *>()) {
			if (other != frame && other->isVisible() && !other->isFloating() &&
			    main->dockWidgetArea(other) != Qt::NoDockWidgetArea)
				neighbours << other->objectName();
		}
		lines << QStringLiteral("docked_beside=%1").arg(neighbours.join(QLatin1Char(',')));
		for (QMenu *menu : main->findChildren<QMenu *>()) {
			if (menu->actions().contains(frame->toggleViewAction()))
				lines << QStringLiteral("menu=%1").arg(menu->objectName());
		}
	}
	QFile out(qEnvironmentVariable("PARLANTA_DOCK_PROBE_OUT"));
	if (out.open(QIODevice::WriteOnly))
		out.write(lines.join(QLatin1Char('\n')).toUtf8() + '\n');
}

void on_event(enum obs_frontend_event event, void *)
{
	if (event == OBS_FRONTEND_EVENT_FINISHED_LOADING)
		QTimer::singleShot(kProbeDelayMs, probe);
}

}

bool obs_module_load()
{
	obs_frontend_add_event_callback(on_event, nullptr);
	return true;
}

void obs_module_unload()
{
	obs_frontend_remove_event_callback(on_event, nullptr);
}
