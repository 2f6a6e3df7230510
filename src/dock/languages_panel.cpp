// SPDX-License-Identifier: GPL-2.0-or-later
// The spoken language, the grid of target languages within the account's
// limit and, on this computer, the local service's languages and voices, and
// the caption mode. Every control writes straight through to the settings.
#include "dock/languages_panel.h"

#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "common/logger.h"
#include "core/account.h"
#include "core/settings.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"
#include "dock/local_service_panel.h"

using DockTexts::text;

namespace {

// Builds the language controls and keeps them in step with the stored targets, the account's limit
// and what the local service serves. Each grid row carries its language code in the name cell's
// Qt::UserRole, and that code links the row to its entry in the settings. A tick rebuilds the
// whole target map from the boxes and stores it; a change from outside alters the settings first
// and then refills the grid from them. Filling the grid and storing a tick both end in
// enforceLanguageLimit, which alone knows the final enabled state of the boxes.
constexpr int kColumnLanguage = 0;
constexpr int kColumnCaptions = 1;
constexpr int kColumnDubbing = 2;
// Both the combo's item data and the value compared with settings->captionMode(), so the two uses
// must stay the same string.
const QString kOriginalMode = QStringLiteral("original");

// A cell holding one centred check box; the box's state is set before it is connected.
QWidget *checkBoxCell(bool checked, bool enabled)
{
	auto *cell = new QWidget;
	auto *layout = new QHBoxLayout(cell);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setAlignment(Qt::AlignCenter);
	auto *box = new QCheckBox;
	box->setChecked(checked);
	box->setEnabled(enabled);
	// Adding the box to the layout makes it a child of the cell, which is how checkBoxAt finds it
	// again.
	layout->addWidget(box);
	return cell;
}

// A value the combo does not hold leaves the selection as it was, so a filled combo then stays on
// its first entry while the setting keeps its own value.
void selectByData(QComboBox *combo, const QString &value)
{
	const int index = combo->findData(value);
	if (index >= 0)
		combo->setCurrentIndex(index);
}

}

LanguagesPanel::LanguagesPanel(Settings *settings, Account *account, LocalServicePanel *localPanel, QWidget *parent)
	: QWidget(parent), settings(settings), account(account), localPanel(localPanel)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	buildRows(layout);
	connect(account, &Account::maxTargetLanguagesChanged, this, &LanguagesPanel::onMaxTargetLanguagesChanged);
	connect(localPanel, &LocalServicePanel::languagesChanged, this, &LanguagesPanel::onServedLanguagesChanged);
	// Comes last because it fills the table, the legend and the limit label that buildRows
	// creates.
	populateLanguageTable();
}

// Brings the panel in line with the service now chosen in the settings. When the local service's
// languages are not known yet, it asks for them and meanwhile shows the whole catalogue; a later
// languagesChanged then repeats the steps with the real list. Targets are dropped only once that
// list is known.
void LanguagesPanel::followService()
{
	const bool local = settings->usesLocalService();
	if (local && !localPanel->hasLanguages())
		localPanel->refreshLanguages();
	else if (local)
		dropUnservedTargets();
	updateSpokenLanguageChoices();
	populateLanguageTable();
}

void LanguagesPanel::onServedLanguagesChanged()
{
	// Dropping goes first, because populateLanguageTable reads the targets back from the settings
	// and would otherwise count languages that have no row.
	dropUnservedTargets();
	updateSpokenLanguageChoices();
	populateLanguageTable();
}

void LanguagesPanel::buildRows(QVBoxLayout *layout)
{
	layout->addWidget(new QLabel(text("Dock.Settings.SourceLang")));
	sourceLangCombo = new QComboBox;
	for (const QString &code : LanguageNames::sortedCatalogue())
		sourceLangCombo->addItem(LanguageNames::of(code), code);
	// Selected before the signal is connected, so showing the stored language does not write it
	// back or fill the table, which does not exist yet.
	selectByData(sourceLangCombo, settings->sourceLanguage());
	connect(sourceLangCombo, &QComboBox::currentIndexChanged, this, &LanguagesPanel::onSourceLangChanged);
	layout->addWidget(sourceLangCombo);

	layout->addWidget(new QLabel(text("Dock.Settings.TargetLangs")));
	languageTable = new QTableWidget(0, 3);
	// The headings stand in the order of the kColumn constants; a new column needs both changed,
	// and the column count above.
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
	// The visible text is translated, while the item data is the fixed value that goes into the
	// settings.
	captionModeCombo->addItem(text("Dock.Settings.CaptionMode.Translated"), QStringLiteral("translated"));
	captionModeCombo->addItem(text("Dock.Settings.CaptionMode.Original"), kOriginalMode);
	selectByData(captionModeCombo, settings->captionMode());
	connect(captionModeCombo, &QComboBox::currentIndexChanged, this, &LanguagesPanel::onCaptionModeChanged);
	modeRow->addWidget(captionModeCombo, 1);
	layout->addLayout(modeRow);

	const std::pair<QObject *, const char *> named[] = {
		{sourceLangCombo, "sourceLangCombo"},
		{languageTable, "languageTable"},
		{languageLimitLabel, "languageLimitLabel"},
		{captionModeCombo, "captionModeCombo"},
	};
	for (const auto &[object, name] : named)
		object->setObjectName(QLatin1String(name));
}

void LanguagesPanel::onSourceLangChanged(int index)
{
	settings->setSourceLanguage(sourceLangCombo->itemData(index).toString());
	// The grid depends on the spoken language: its row has no usable dubbing box, and with the
	// local service a language that cannot be translated into has a row only while it is the
	// spoken one.
	populateLanguageTable();
}

// Gives null when the row or column has no cell widget, so callers test the result before using
// it.
QCheckBox *LanguagesPanel::checkBoxAt(QTableWidget *table, int row, int column)
{
	QWidget *cell = table->cellWidget(row, column);
	return cell ? cell->findChild<QCheckBox *>() : nullptr;
}

void LanguagesPanel::populateLanguageTable()
{
	const QMap<QString, LanguageTarget> targets = settings->languageTargets();
	const QString spoken = settings->sourceLanguage();
	// This silences the table alone. The check boxes are separate objects and stay quiet because
	// their state is set before they are connected.
	languageTable->blockSignals(true);
	languageTable->setRowCount(0);

	for (const QString &code : LanguageNames::sortedCatalogue()) {
		if (!languageShown(code))
			continue;
		// The row number is taken from the table, not from the catalogue, since skipped languages
		// would leave gaps.
		const int row = languageTable->rowCount();
		languageTable->insertRow(row);
		auto *item = new QTableWidgetItem(languageLabel(code));
		item->setToolTip(languageTip(code));
		item->setData(Qt::UserRole, code);
		item->setFlags(item->flags() & ~Qt::ItemIsEditable);
		languageTable->setItem(row, kColumnLanguage, item);

		const bool isSource = code == spoken;
		const auto target = targets.constFind(code);
		const bool inMap = target != targets.constEnd();
		languageTable->setCellWidget(row, kColumnCaptions, checkBoxCell(inMap && target->captions, true));
		// The spoken language can have captions but no dub, so its dubbing box is unticked and
		// disabled even if the stored target has dubbing set.
		const bool dubbable = !isSource && languageDubbable(code);
		languageTable->setCellWidget(row, kColumnDubbing,
					     checkBoxCell(dubbable && inMap && target->dubbing, dubbable));
		for (int column : {kColumnCaptions, kColumnDubbing})
			connect(checkBoxAt(languageTable, row, column), &QCheckBox::toggled, this,
				&LanguagesPanel::onLanguageGridChanged);
	}
	languageTable->blockSignals(false);
	showVoiceLegend();
	enforceLanguageLimit();
}

void LanguagesPanel::onLanguageGridChanged()
{
	// The map is built anew from all rows, so a language with both boxes unticked drops out of the
	// targets simply by not being inserted.
	QMap<QString, LanguageTarget> chosen;
	for (int row = 0; row < languageTable->rowCount(); ++row) {
		const QTableWidgetItem *item = languageTable->item(row, kColumnLanguage);
		const QCheckBox *captions = checkBoxAt(languageTable, row, kColumnCaptions);
		const QCheckBox *dubbing = checkBoxAt(languageTable, row, kColumnDubbing);
		if (!item || !captions || !dubbing || !(captions->isChecked() || dubbing->isChecked()))
			continue;
		chosen.insert(item->data(Qt::UserRole).toString(),
			      LanguageTarget{dubbing->isChecked(), captions->isChecked()});
	}

	const int max = account->maxTargetLanguages();
	const QMap<QString, LanguageTarget> old = settings->languageTargets();

	// With a limit of 2 and de and es stored, ticking fr gives three chosen languages; fr is the
	// one not in the old map, so its boxes are cleared and nothing is stored. If every chosen
	// language was stored already, the loop finds none to undo and the map is saved, which lets a
	// box be changed even while the targets exceed the limit.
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
					// Without the blocker, clearing the box would emit toggled and enter this
					// handler again in the middle of the undo.
					const QSignalBlocker blocker(box);
					box->setChecked(false);
				}
			}
			return;
		}
	}
	settings->setLanguageTargets(chosen);
	enforceLanguageLimit();
}

// Works from the stored targets, not from the ticks, so callers save their changes first. It
// alters only the counter and which boxes are enabled, never a tick or a setting. A limit below 1
// means no limit: the counter is hidden and no row is locked for it.
void LanguagesPanel::enforceLanguageLimit()
{
	const int max = account->maxTargetLanguages();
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

	// At the limit only the languages already chosen stay changeable. With a limit of 3 and de, es
	// and fr stored, the row for it is locked while de can still be unticked, which frees a place
	// and unlocks the others.
	const bool atLimit = max >= 1 && targets.size() >= max;
	// In the original mode the captions boxes are locked in every row, but keep their ticks for
	// when the mode changes back.
	const bool original = settings->captionMode() == kOriginalMode;
	const QString spoken = settings->sourceLanguage();
	for (int row = 0; row < languageTable->rowCount(); ++row) {
		const QTableWidgetItem *item = languageTable->item(row, kColumnLanguage);
		if (!item)
			continue;
		const QString code = item->data(Qt::UserRole).toString();
		const bool changeable = !atLimit || targets.contains(code);
		if (QCheckBox *captions = checkBoxAt(languageTable, row, kColumnCaptions))
			captions->setEnabled(!original && changeable);
		if (QCheckBox *dubbing = checkBoxAt(languageTable, row, kColumnDubbing))
			dubbing->setEnabled(code != spoken && languageDubbable(code) && changeable);
	}
}

// A lowered limit trims the stored targets before the grid is refilled; a value below 1 removes
// nothing.
void LanguagesPanel::onMaxTargetLanguagesChanged(int maxLangs)
{
	if (maxLangs >= 1) {
		QMap<QString, LanguageTarget> targets = settings->languageTargets();
		bool dropped = false;
		while (targets.size() > maxLangs) {
			// QMap is sorted by key, so the last code in the alphabet goes first: de, es and fr
			// under a limit of 2 lose fr, whatever order they were ticked in.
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
	// new limit.
	enforceLanguageLimit();
}

void LanguagesPanel::onCaptionModeChanged(int index)
{
	settings->setCaptionMode(captionModeCombo->itemData(index).toString());
	// The mode affects only which captions boxes can be used, so the rows need no refill.
	enforceLanguageLimit();
}

void LanguagesPanel::showVoiceLegend()
{
	// The legend explains the star in the names, which appears only for languages the local
	// service has described.
	voiceLegend->setVisible(settings->usesLocalService() && localPanel->hasLanguages());
}

// The local service refuses a session with a target it cannot serve, and the
// grid would not show it to be unticked: such targets go, as over a limit.
void LanguagesPanel::dropUnservedTargets()
{
	QMap<QString, LanguageTarget> targets = settings->languageTargets();
	for (auto it = targets.begin(); it != targets.end();) {
		if (languageShown(it.key())) {
			++it;
			continue;
		}
		kPluginLog.info("dropping language '%s': this computer does not serve it", qUtf8Printable(it.key()));
		// erase returns the entry after the removed one, so the iterator moves on only in the
		// branch that keeps an entry.
		it = targets.erase(it);
	}
	settings->setLanguageTargets(targets);
}

// On this computer only a language the local service recognises can be spoken;
// the others stay in the list, not to be chosen.
void LanguagesPanel::updateSpokenLanguageChoices()
{
	// Single entries can be disabled only through a QStandardItemModel, which is what a QComboBox
	// uses unless given another model.
	auto *model = qobject_cast<QStandardItemModel *>(sourceLangCombo->model());
	if (!model)
		return;
	for (int row = 0; row < model->rowCount(); ++row) {
		QStandardItem *item = model->item(row);
		const LocalLanguage *served =
			localPanel->hasLanguages() ? servedLanguage(item->data(Qt::UserRole).toString()) : nullptr;
		// Every entry is enabled with another service or while the local list is unknown.
		// Otherwise a language missing from the list is disabled like one that is listed but not
		// audible. Disabling an entry does not change the current selection.
		const bool hearable = !settings->usesLocalService() || !localPanel->hasLanguages() ||
				      (served && served->audible());
		item->setEnabled(hearable);
	}
}

bool LanguagesPanel::languageShown(const QString &code) const
{
	// Until the service has said what it serves (or when it cannot), every language shows.
	if (!settings->usesLocalService() || !localPanel->hasLanguages())
		return true;
	const LocalLanguage *served = localPanel->language(code);
	// The spoken language keeps its row even if nothing can be translated into it, because it can
	// still have captions. dropUnservedTargets relies on the same test, so it keeps such a target
	// too.
	return served && (served->translatable() || code == settings->sourceLanguage());
}

// Null means there is nothing to say about the language, either because another service is in use
// or because the local panel has no entry for it. Callers treat that as no restriction, except
// updateSpokenLanguageChoices, which first checks that the list is known.
const LocalLanguage *LanguagesPanel::servedLanguage(const QString &code) const
{
	return settings->usesLocalService() ? localPanel->language(code) : nullptr;
}

// A neural voice is marked in the name, explained by the legend under the
// grid; the name's tooltip states every language's voice. A longer name would
// not fit the dock's narrowest width.
QString LanguagesPanel::languageLabel(const QString &code) const
{
	const QString name = LanguageNames::of(code);
	const LocalLanguage *served = servedLanguage(code);
	return served && served->voiceQuality() == LocalLanguage::Voice::Neural ? name + QStringLiteral(" \u2605")
										: name;
}

QString LanguagesPanel::languageTip(const QString &code) const
{
	const LocalLanguage *served = servedLanguage(code);
	// An empty tooltip shows nothing, so without local voice data the name has no tip.
	if (!served)
		return QString();
	switch (served->voiceQuality()) {
	case LocalLanguage::Voice::Neural:
		return text("Dock.Local.Quality.Neural");
	case LocalLanguage::Voice::Basic:
		return text("Dock.Local.Quality.Basic");
	case LocalLanguage::Voice::None:
		break;
	}
	return text("Dock.Local.Quality.None");
}

// Only a known lack of a voice rules out dubbing; without local data the answer is yes. The spoken
// language is not considered here, so callers exclude it themselves.
bool LanguagesPanel::languageDubbable(const QString &code) const
{
	const LocalLanguage *served = servedLanguage(code);
	return !served || served->voiceQuality() != LocalLanguage::Voice::None;
}

QWidget *LanguagesPanel::buildVoiceLegend()
{
	voiceLegend = new QLabel(text("Dock.Local.Legend"));
	voiceLegend->setObjectName(QStringLiteral("voiceLegendLabel"));
	voiceLegend->setWordWrap(true);
	voiceLegend->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
	// Hidden until populateLanguageTable decides through showVoiceLegend whether it applies.
	voiceLegend->hide();
	return voiceLegend;
}
