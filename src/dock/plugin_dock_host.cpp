// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's place in the host: OBS wraps the widget it is given in a frame
// of its own (a dock listed in its Docks menu), so the dock's own title bar
// is replaced by an empty one and visibility is applied to that frame.
#include "dock/plugin_dock.h"

#include <QTimer>

#include <obs-frontend-api.h>

#include "dock/dock_texts.h"

void PluginDock::show()
{
	hosted = obs_frontend_add_dock_by_id(kDockId, obs_module_text("Dock.Title"), this);
	if (!hosted)
		return;
	setTitleBarWidget(new QWidget(this));
	hostFrame = qobject_cast<QDockWidget *>(parentWidget());
	// OBS adds a new dock floating; placed in the main window it sits beside OBS's own docks.
	if (hostFrame)
		hostFrame->setFloating(false);
}

PluginDock *PluginDock::openInHost(ParlantaPlugin *plugin, HostSources *sources, bool firstStart)
{
	auto *dock = new PluginDock(plugin, sources);
	dock->show();
	if (plugin->settings().dockVisible() || firstStart)
		QTimer::singleShot(0, dock, [dock] { dock->setVisible(true); });
	return dock;
}

void PluginDock::closeInHost()
{
	plugin->settings().setDockVisible(isVisible());
	removeFromHost();
}

void PluginDock::removeFromHost()
{
	if (hosted)
		obs_frontend_remove_dock(kDockId);
	else
		delete this;
}

void PluginDock::setVisible(bool visible)
{
	QDockWidget::setVisible(visible);
	if (hostFrame)
		hostFrame->setVisible(visible);
}
