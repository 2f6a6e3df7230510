// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QComboBox;
class QPushButton;
class Settings;

// The dock's audio source: the host's sources with audio that a session can
// capture (not the plug-in's own dubs nor a browser source), the chosen one
// kept while it is offline, and a button that lists them again. Shows and
// sets the settings. User-interface thread only.
class AudioSourcePanel : public QWidget {
	Q_OBJECT

public:
	explicit AudioSourcePanel(Settings *settings, QWidget *parent = nullptr);

	// Lists the host's sources again; the host has no signal for a new
	// source, so the dock does it whenever it is shown.
	void refresh();

private:
	void onAudioSourceChanged(int index);

	Settings *settings = nullptr;
	QComboBox *audioSourceCombo = nullptr;
	QPushButton *refreshSourcesButton = nullptr;
};
