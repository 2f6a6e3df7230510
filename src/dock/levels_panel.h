// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QCheckBox;
class QLabel;
class QSlider;
class Settings;

// The dock's audio levels: muting the original, how far it is ducked under
// dubbed speech, and the dubbed speech's volume, each shown and set in the
// settings. User-interface thread only.
class LevelsPanel : public QWidget {
	Q_OBJECT

public:
	explicit LevelsPanel(Settings *settings, QWidget *parent = nullptr);

private:
	void onDuckingSliderChanged(int value);
	void onTtsVolumeSliderChanged(int value);

	Settings *settings = nullptr;
	QCheckBox *muteOriginalCheck = nullptr;
	QSlider *duckingSlider = nullptr;
	QLabel *duckingValueLabel = nullptr;
	QSlider *ttsVolumeSlider = nullptr;
	QLabel *ttsVolumeValueLabel = nullptr;
};
