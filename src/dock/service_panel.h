// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QComboBox;
class Settings;

// The dock's choice of the service a session uses: Parlanta's cloud, with an
// account, or the local pipeline "On this computer", without one. Shows and
// sets the settings' service and says when the user changed it, for the dock
// to show what that service needs. User-interface thread only.
class ServicePanel : public QWidget {
	Q_OBJECT

public:
	explicit ServicePanel(Settings *settings, QWidget *parent = nullptr);

signals:
	// The user chose another service; the settings have it already.
	void serviceChanged();

private:
	Settings *settings = nullptr;
	QComboBox *serviceCombo = nullptr;
};
