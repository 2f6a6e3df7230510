// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/audio_source_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <obs.h>

#include "common/constants.h"
#include "core/settings.h"
#include "dock/dock_texts.h"

using DockTexts::text;

namespace {

// Fills a box with the names of the host's audio sources and writes the picked name to the
// settings. The constructor leaves the box empty; refresh(), called by the button or from outside,
// builds the list anew and selects the saved name. A pick by the user goes through
// onAudioSourceChanged to the settings.
constexpr int kRefreshButtonSide = 24;
constexpr const char *kDubbedSourcePrefix = "Parlanta Dub";

bool listAudioSource(void *param, obs_source_t *source)
{
	auto *combo = static_cast<QComboBox *>(param);
	const QString name = QString::fromUtf8(obs_source_get_name(source));
	const bool hasAudio = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0;
	const char *id = obs_source_get_id(source);
	const bool isBrowser = id && qstrcmp(id, Parlanta::kBrowserSourceId) == 0;
	// The plug-in's own dubs are told by the start of their name, so any source named "Parlanta
	// Dub..." is left out.
	if (hasAudio && !isBrowser && !name.startsWith(QLatin1String(kDubbedSourcePrefix)))
		combo->addItem(name, name);
	// Returning true continues the enumeration; false would end it at this source.
	return true;
}

}

AudioSourcePanel::AudioSourcePanel(Settings *settings, QWidget *parent) : QWidget(parent), settings(settings)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->addWidget(new QLabel(text("Dock.Settings.AudioSource")));
	auto *sourceRow = new QHBoxLayout;
	audioSourceCombo = new QComboBox;
	connect(audioSourceCombo, &QComboBox::currentIndexChanged, this, &AudioSourcePanel::onAudioSourceChanged);
	sourceRow->addWidget(audioSourceCombo, 1);
	// OBS's themes give a button of this class their refresh icon (as OBS's
	// own refresh buttons have); without a theme the desktop's icon shows.
	refreshSourcesButton = new QPushButton;
	refreshSourcesButton->setProperty("class", QStringLiteral("icon-refresh"));
	refreshSourcesButton->setIcon(
		QIcon::fromTheme(QStringLiteral("view-refresh"), style()->standardIcon(QStyle::SP_BrowserReload)));
	refreshSourcesButton->setFixedSize(kRefreshButtonSide, kRefreshButtonSide);
	refreshSourcesButton->setCursor(Qt::PointingHandCursor);
	refreshSourcesButton->setToolTip(text("Dock.Settings.RefreshTooltip"));
	refreshSourcesButton->setAccessibleName(text("Dock.Settings.RefreshTooltip"));
	connect(refreshSourcesButton, &QPushButton::clicked, this, &AudioSourcePanel::refresh);
	sourceRow->addWidget(refreshSourcesButton);
	layout->addLayout(sourceRow);
	audioSourceCombo->setObjectName(QStringLiteral("audioSourceCombo"));
	refreshSourcesButton->setObjectName(QStringLiteral("refreshSourcesButton"));
}

void AudioSourcePanel::refresh()
{
	const QString chosen = settings->audioSource();
	// Without the blocker, the first item added after clear() would become the current one, and
	// its empty name would be saved over the user's choice.
	const QSignalBlocker blocker(audioSourceCombo);
	audioSourceCombo->clear();
	audioSourceCombo->addItem(text("Dock.Settings.AudioSourceNone"), QString());
	obs_enum_sources(listAudioSource, audioSourceCombo);

	const int index = audioSourceCombo->findData(chosen);
	if (index >= 0) {
		audioSourceCombo->setCurrentIndex(index);
	} else if (!chosen.isEmpty()) {
		// Only the label gets the suffix: a missing "Mic" is shown as "Mic (Offline)" while its
		// data stays "Mic", so the next refresh finds the source once it is back.
		audioSourceCombo->addItem(chosen + QStringLiteral(" (Offline)"), chosen);
		audioSourceCombo->setCurrentIndex(audioSourceCombo->count() - 1);
	} else {
		audioSourceCombo->setCurrentIndex(0);
	}
}

void AudioSourcePanel::onAudioSourceChanged(int index)
{
	// The index is -1 when the box has no current item.
	if (index >= 0)
		settings->setAudioSource(audioSourceCombo->itemData(index).toString());
}
