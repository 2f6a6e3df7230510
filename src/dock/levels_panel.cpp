// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/levels_panel.h"

#include <utility>

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include "core/settings.h"
#include "dock/dock_rows.h"
#include "dock/dock_texts.h"

using DockRows::kPercentMax;
using DockRows::percent;
using DockTexts::text;

namespace {

constexpr int kInitialDucking = 20;

}

LevelsPanel::LevelsPanel(Settings *settings, QWidget *parent) : QWidget(parent), settings(settings)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);

	muteOriginalCheck = new QCheckBox(text("Dock.Settings.MuteOriginal"));
	muteOriginalCheck->setToolTip(text("Dock.Settings.MuteOriginalTip"));
	muteOriginalCheck->setChecked(settings->muteOriginal());
	connect(muteOriginalCheck, &QCheckBox::toggled, settings, &Settings::setMuteOriginal);
	layout->addWidget(muteOriginalCheck);

	duckingSlider =
		DockRows::percentSlider(layout, text("Dock.Settings.DuckingLevel"), duckingValueLabel, kInitialDucking);
	ttsVolumeSlider =
		DockRows::percentSlider(layout, text("Dock.Settings.TtsVolume"), ttsVolumeValueLabel, kPercentMax);

	// Connected before the values are in: a loaded level is shown and kept in whole percent.
	connect(duckingSlider, &QSlider::valueChanged, this, &LevelsPanel::onDuckingSliderChanged);
	connect(ttsVolumeSlider, &QSlider::valueChanged, this, &LevelsPanel::onTtsVolumeSliderChanged);
	const int ducking = static_cast<int>(settings->duckingLevel() * kPercentMax);
	duckingSlider->setValue(ducking);
	duckingValueLabel->setText(percent(ducking));
	const int volume = static_cast<int>(settings->speechLevel() * kPercentMax);
	ttsVolumeSlider->setValue(volume);
	ttsVolumeValueLabel->setText(percent(volume));

	const std::pair<QObject *, const char *> named[] = {
		{muteOriginalCheck, "muteOriginalCheck"},     {duckingSlider, "duckingSlider"},
		{duckingValueLabel, "duckingValueLabel"},     {ttsVolumeSlider, "ttsVolumeSlider"},
		{ttsVolumeValueLabel, "ttsVolumeValueLabel"},
	};
	for (const auto &[object, name] : named)
		object->setObjectName(QLatin1String(name));
}

void LevelsPanel::onDuckingSliderChanged(int value)
{
	duckingValueLabel->setText(percent(value));
	settings->setDuckingLevel(static_cast<float>(value) / kPercentMax);
}

void LevelsPanel::onTtsVolumeSliderChanged(int value)
{
	ttsVolumeValueLabel->setText(percent(value));
	settings->setSpeechLevel(static_cast<float>(value) / kPercentMax);
}
