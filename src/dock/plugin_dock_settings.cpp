// SPDX-License-Identifier: GPL-2.0-or-later
// The audio source, the spoken language, the grid of target languages within
// the account's limit, and the caption mode.
// Every control writes straight through to the settings.
#include "dock/plugin_dock.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <obs.h>

#include "common/constants.h"
#include "core/parlanta_plugin.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"

using DockTexts::text;

namespace {

// Builds the dock's input controls and keeps the language grid in step with the settings. A tick
// goes through onLanguageGridChanged, which rebuilds the whole target map from the boxes, tests it
// against the account's limit and stores it. populateLanguageTable goes the other way and rebuilds
// the rows from the stored map. Both paths end in enforceLanguageLimit, which decides from the
// stored targets, spoken language and caption mode which boxes can be used, so it has to run after
// those are saved.
constexpr int kColumnLanguage = 0;
constexpr int kColumnCaptions = 1;
constexpr int kColumnDubbing = 2;
constexpr int kRefreshButtonSide = 24;
constexpr const char *kDubbedSourcePrefix = "Parlanta Dub";
const QString kOriginalMode = QStringLiteral("original");

// Callback for obs_enum_sources, with the combo passed as param. A source is offered if it has
// audio, is not a browser source and does not carry the dub prefix; its name serves as both label
// and stored value.
bool listAudioSource(void *param, obs_source_t *source)
{
	auto *combo = static_cast<QComboBox *>(param);
	const QString name = QString::fromUtf8(obs_source_get_name(source));
	const bool hasAudio = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0;
	const char *id = obs_source_get_id(source);
	const bool isBrowser = id && qstrcmp(id, Parlanta::kBrowserSourceId) == 0;
	if (hasAudio && !isBrowser && !name.startsWith(QLatin1String(kDubbedSourcePrefix)))
		combo->addItem(name, name);
	// True asks OBS to go on to the next source; false would end the list here, even after a
	// source that was only skipped.
	return true;
}

// A cell holding one centred check box; the box's state is set before it is connected.
QWidget *checkBoxCell(bool checked, bool enabled)
{
	// The cell has no parent yet; setCellWidget hands it to the table. checkBoxAt finds the box
	// again as a child of this cell.
	auto *cell = new QWidget;
	auto *layout = new QHBoxLayout(cell);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setAlignment(Qt::AlignCenter);
	auto *box = new QCheckBox;
	box->setChecked(checked);
	box->setEnabled(enabled);
	layout->addWidget(box);
	return cell;
}

// A value the combo does not hold leaves the selection as it was.
void selectByData(QComboBox *combo, const QString &value)
{
	const int index = combo->findData(value);
	if (index >= 0)
		combo->setCurrentIndex(index);
}

}

void PluginDock::buildAudioSourceRow(QVBoxLayout *layout)
{
	layout->addWidget(new QLabel(text("Dock.Settings.AudioSource")));
	auto *sourceRow = new QHBoxLayout;
	audioSourceCombo = new QComboBox;
	// The combo is still empty here. refreshAudioSources fills it with signals blocked, so only a
	// later choice by the user reaches the handler.
	connect(audioSourceCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onAudioSourceChanged);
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
	connect(refreshSourcesButton, &QPushButton::clicked, this, &PluginDock::refreshAudioSources);
	sourceRow->addWidget(refreshSourcesButton);
	layout->addLayout(sourceRow);
}

void PluginDock::buildLanguageRows(QVBoxLayout *layout)
{
	layout->addWidget(new QLabel(text("Dock.Settings.SourceLang")));
	sourceLangCombo = new QComboBox;
	for (const QString &code : LanguageNames::sortedCatalogue())
		sourceLangCombo->addItem(LanguageNames::of(code), code);
	// Selected before the connection below, so that restoring the stored language neither writes
	// it back nor rebuilds the grid.
	selectByData(sourceLangCombo, settings->sourceLanguage());
	connect(sourceLangCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onSourceLangChanged);
	layout->addWidget(sourceLangCombo);

	layout->addWidget(new QLabel(text("Dock.Settings.TargetLangs")));
	// The three columns are the ones kColumnLanguage, kColumnCaptions and kColumnDubbing index;
	// rows come from populateLanguageTable.
	languageTable = new QTableWidget(0, 3);
	languageTable->setHorizontalHeaderLabels(
		{text("Dock.Settings.ColLanguage"), text("Dock.Settings.ColCaptions"), text("Dock.Settings.ColDub")});
	QHeaderView *header = languageTable->horizontalHeader();
	header->setStretchLastSection(false);
	header->setSectionResizeMode(kColumnLanguage, QHeaderView::Stretch);
	// The box columns are as wide as their headings in the user's language.
	header->setSectionResizeMode(kColumnCaptions, QHeaderView::ResizeToContents);
	header->setSectionResizeMode(kColumnDubbing, QHeaderView::ResizeToContents);
	languageTable->verticalHeader()->setVisible(false);
	languageTable->verticalHeader()->setDefaultSectionSize(24);
	languageTable->setSelectionMode(QAbstractItemView::NoSelection);
	languageTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
	languageTable->setFixedHeight(200);
	languageTable->setShowGrid(false);
	languageTable->setAlternatingRowColors(true);
	languageTable->setFocusPolicy(Qt::NoFocus);
	layout->addWidget(languageTable);

	layout->addWidget(buildVoiceLegend());

	languageLimitLabel = new QLabel;
	languageLimitLabel->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
	languageLimitLabel->hide();
	layout->addWidget(languageLimitLabel);

	auto *modeRow = new QHBoxLayout;
	modeRow->addWidget(new QLabel(text("Dock.Settings.CaptionMode")));
	captionModeCombo = new QComboBox;
	captionModeCombo->addItem(text("Dock.Settings.CaptionMode.Translated"), QStringLiteral("translated"));
	captionModeCombo->addItem(text("Dock.Settings.CaptionMode.Original"), kOriginalMode);
	selectByData(captionModeCombo, settings->captionMode());
	connect(captionModeCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onCaptionModeChanged);
	modeRow->addWidget(captionModeCombo, 1);
	layout->addLayout(modeRow);
}

// Rebuilds the list from the sources OBS has now while keeping the stored choice.
void PluginDock::refreshAudioSources()
{
	if (!audioSourceCombo)
		return;
	const QString chosen = settings->audioSource();
	// Without the blocker, clearing and refilling the combo would run onAudioSourceChanged and
	// overwrite the stored source with the empty "none" entry.
	const QSignalBlocker blocker(audioSourceCombo);
	audioSourceCombo->clear();
	audioSourceCombo->addItem(text("Dock.Settings.AudioSourceNone"), QString());
	obs_enum_sources(listAudioSource, audioSourceCombo);

	const int index = audioSourceCombo->findData(chosen);
	if (index >= 0) {
		audioSourceCombo->setCurrentIndex(index);
	} else if (!chosen.isEmpty()) {
		// A stored source that OBS does not list stays selected, marked in its label only. For
		// "Mic" the label is "Mic (Offline)" but the data is still "Mic", so a later refresh finds
		// the real source again once it is back.
		audioSourceCombo->addItem(chosen + QStringLiteral(" (Offline)"), chosen);
		audioSourceCombo->setCurrentIndex(audioSourceCombo->count() - 1);
	} else {
		audioSourceCombo->setCurrentIndex(0);
	}
}

void PluginDock::onAudioSourceChanged(int index)
{
	// Qt reports index -1 when a combo has no selection; that must not erase the stored source.
	if (index >= 0)
		settings->setAudioSource(audioSourceCombo->itemData(index).toString());
}

void PluginDock::onSourceLangChanged(int index)
{
	settings->setSourceLanguage(sourceLangCombo->itemData(index).toString());
	// The grid depends on the spoken language: its row cannot be dubbed, and languageShown can let
	// a row through just because it is the spoken one.
	populateLanguageTable();
}

// Gives null where the cell holds no widget or no check box, so callers have to test the result.
QCheckBox *PluginDock::checkBoxAt(QTableWidget *table, int row, int column)
{
	QWidget *cell = table->cellWidget(row, column);
	return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

// Rebuilds every row from the settings and stores nothing itself. Call it when the served
// languages, the spoken language or the targets change from outside the grid.
void PluginDock::populateLanguageTable()
{
	if (!languageTable)
		return;
	const QMap<QString, LanguageTarget> targets = settings->languageTargets();
	const QString spoken = settings->sourceLanguage();
	// This silences the table's own signals only. The check boxes stay quiet because each gets its
	// state before it is connected further down.
	languageTable->blockSignals(true);
	// Removing the rows also deletes their cell widgets, so no pointer to a check box may be kept
	// across a call.
	languageTable->setRowCount(0);

	for (const QString &code : LanguageNames::sortedCatalogue()) {
		if (!languageShown(code))
			continue;
		const int row = languageTable->rowCount();
		languageTable->insertRow(row);
		auto *item = new QTableWidgetItem(languageLabel(code));
		item->setToolTip(languageTip(code));
		// The row's identity is this code, not its label, which can carry a star.
		item->setData(Qt::UserRole, code);
		item->setFlags(item->flags() & ~Qt::ItemIsEditable);
		languageTable->setItem(row, kColumnLanguage, item);

		const bool isSource = code == spoken;
		const auto target = targets.constFind(code);
		const bool inMap = target != targets.constEnd();
		// Captions start enabled here; enforceLanguageLimit sets the final state at the end.
		languageTable->setCellWidget(row, kColumnCaptions, checkBoxCell(inMap && target->captions, true));
		// A dubbing choice stored for the spoken language shows unticked. With German spoken and
		// stored for both outputs, its captions box is ticked while its dubbing box is empty and
		// disabled.
		const bool dubbable = !isSource && languageDubbable(code);
		languageTable->setCellWidget(row, kColumnDubbing,
					     checkBoxCell(dubbable && inMap && target->dubbing, dubbable));
		for (int column : {kColumnCaptions, kColumnDubbing})
			connect(checkBoxAt(languageTable, row, column), &QCheckBox::toggled, this,
				&PluginDock::onLanguageGridChanged);
	}
	languageTable->blockSignals(false);
	showVoiceLegend();
	enforceLanguageLimit();
}

// Runs on each toggle and reads the whole grid rather than the one box that changed. The new map
// therefore holds only languages that have a row, and a row with both boxes empty drops out.
void PluginDock::onLanguageGridChanged()
{
	if (!languageTable)
		return;
	QMap<QString, LanguageTarget> chosen;
	for (int row = 0; row < languageTable->rowCount(); ++row) {
		const QTableWidgetItem *item = languageTable->item(row, kColumnLanguage);
		const QCheckBox *captions = checkBoxAt(languageTable, row, kColumnCaptions);
		const QCheckBox *dubbing = checkBoxAt(languageTable, row, kColumnDubbing);
		if (!item || !captions || !dubbing || !(captions->isChecked() || dubbing->isChecked()))
			continue;
		// The fields of LanguageTarget are filled by position, dubbing first and captions second,
		// the reverse of the column order.
		chosen.insert(item->data(Qt::UserRole).toString(),
			      LanguageTarget{dubbing->isChecked(), captions->isChecked()});
	}

	const int max = plugin->account().maxTargetLanguages();
	const QMap<QString, LanguageTarget> old = settings->languageTargets();

	// Zero or less means no limit. Over the limit, only a language missing from the stored targets
	// is refused: with a limit of 3 and de, es, fr stored, ticking it gives 4 and is undone. If
	// the stored map was already too large, unticking one language still goes through, since the
	// rest are all old.
	if (max > 0 && !chosen.isEmpty() && chosen.size() > max) {
		for (auto it = chosen.cbegin(); it != chosen.cend(); ++it) {
			if (old.contains(it.key()))
				continue;
			// A new language beyond the limit: undo it in the grid, the controller keeps the old targets.
			for (int row = 0; row < languageTable->rowCount(); ++row) {
				const QTableWidgetItem *item = languageTable->item(row, kColumnLanguage);
				if (!item || item->data(Qt::UserRole).toString() != it.key())
					continue;
				for (int column : {kColumnCaptions, kColumnDubbing}) {
					QCheckBox *box = checkBoxAt(languageTable, row, column);
					// Blocked, because unticking would otherwise call onLanguageGridChanged again
					// from inside this loop.
					const QSignalBlocker blocker(box);
					box->setChecked(false);
				}
			}
			// Leaves before the store, so the settings still hold the targets from before the
			// tick.
			return;
		}
	}
	settings->setLanguageTargets(chosen);
	// The count may just have reached the limit or dropped below it, which locks or frees the
	// other rows.
	enforceLanguageLimit();
}

// Updates the counter and enables or disables boxes; it changes neither ticks nor stored targets.
void PluginDock::enforceLanguageLimit()
{
	const int max = plugin->account().maxTargetLanguages();
	const QMap<QString, LanguageTarget> targets = settings->languageTargets();
	if (max >= 1) {
		// The limit decides the word: "0 / 1 language", "1 / 3 languages".
		const char *key = max == 1 ? "Dock.Settings.LanguageCount.One" : "Dock.Settings.LanguageCount.Other";
		languageLimitLabel->setText(text(key).arg(targets.size()).arg(max));
		languageLimitLabel->setStyleSheet(
			QLatin1String(targets.size() < max ? DockTexts::kGreyCounter : DockTexts::kOrangeCounter));
		languageLimitLabel->show();
	} else {
		languageLimitLabel->hide();
	}
	if (!languageTable)
		return;

	// At the limit, languages already chosen stay changeable so that they can be unticked or given
	// their second output. With a limit of 2 and de and es stored, the boxes of fr are disabled
	// while those of de and es still work.
	const bool atLimit = max >= 1 && targets.size() >= max;
	const bool original = settings->captionMode() == kOriginalMode;
	const QString spoken = settings->sourceLanguage();
	for (int row = 0; row < languageTable->rowCount(); ++row) {
		const QTableWidgetItem *item = languageTable->item(row, kColumnLanguage);
		if (!item)
			continue;
		const QString code = item->data(Qt::UserRole).toString();
		const bool changeable = !atLimit || targets.contains(code);
		// In original mode the whole captions column is disabled but keeps its ticks, so the
		// choices are there again when the mode changes back. Dubbing does not depend on the mode.
		if (QCheckBox *captions = checkBoxAt(languageTable, row, kColumnCaptions))
			captions->setEnabled(!original && changeable);
		if (QCheckBox *dubbing = checkBoxAt(languageTable, row, kColumnDubbing))
			dubbing->setEnabled(code != spoken && languageDubbable(code) && changeable);
	}
}

// Brings the stored targets within a new limit; below 1 nothing is dropped.
void PluginDock::onMaxTargetLanguagesChanged(int maxLangs)
{
	if (maxLangs >= 1) {
		QMap<QString, LanguageTarget> targets = settings->languageTargets();
		bool dropped = false;
		while (targets.size() > maxLangs) {
			// The map is sorted by code, so the last code in the alphabet goes first, whatever the
			// order of ticking. With de, es, fr, it and a limit of 2, it goes and then fr.
			const QString code = targets.lastKey();
			kPluginLog.info("dropping language '%s' to meet limit of %d", qUtf8Printable(code), maxLangs);
			targets.remove(code);
			dropped = true;
		}
		if (dropped) {
			settings->setLanguageTargets(targets);
			populateLanguageTable();
		}
	}
	// Needed even when nothing was dropped, since the counter and the locked rows depend on the
	// limit. It reads the limit from the account, not from maxLangs.
	enforceLanguageLimit();
}

void PluginDock::onCaptionModeChanged(int index)
{
	settings->setCaptionMode(captionModeCombo->itemData(index).toString());
	// Switching to or from the original mode disables or frees the captions column.
	enforceLanguageLimit();
}
