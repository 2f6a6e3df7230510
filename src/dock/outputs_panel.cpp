// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/outputs_panel.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTextDocument>
#include <QVBoxLayout>

#include <obs-frontend-api.h>
#include <obs.h>
#include <util/config-file.h>

#include "common/constants.h"
#include "common/language_info.h"
#include "core/settings.h"
#include "dock/choice_combo_box.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"

using DockTexts::text;

namespace {

// The host's text sources on Linux and on Windows, in every version of their type.
bool isTextSource(const char *id)
{
	return qstrncmp(id, "text_ft2_source", 15) == 0 || qstrncmp(id, "text_gdiplus", 12) == 0;
}

QStringList textSourceNames()
{
	QStringList names;
	obs_enum_sources(
		[](void *param, obs_source_t *source) {
			if (isTextSource(obs_source_get_id(source)))
				static_cast<QStringList *>(param)->append(
					QString::fromUtf8(obs_source_get_name(source)));
			return true;
		},
		&names);
	names.sort(Qt::CaseInsensitive);
	return names;
}

// The stream delay of the current profile (Settings, Advanced), in seconds; 0 when it is off.
long long streamDelaySeconds()
{
	config_t *profile = obs_frontend_get_profile_config();
	if (!profile || !config_get_bool(profile, "Output", "DelayEnable"))
		return 0;
	return std::max<long long>(0, config_get_int(profile, "Output", "DelaySec"));
}

// A few lines of the filter list in view; the field scrolls for more.
constexpr int kFilterListLines = 3;

}

OutputsPanel::OutputsPanel(Settings *settings, QWidget *parent) : QWidget(parent), settings(settings)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	buildCaptionOutputRows(layout);
	buildWordFilterRows(layout);
	buildStreamAudioRows(layout);
	// The closed captions offer the spoken language and the caption languages.
	connect(settings, &Settings::languagesChanged, this, &OutputsPanel::refreshClosedCaptionChoices);
	closedCaptionCombo->setObjectName(QStringLiteral("closedCaptionCombo"));
	transcriptFilesCheck->setObjectName(QStringLiteral("transcriptFilesCheck"));
	transcriptFolderEdit->setObjectName(QStringLiteral("transcriptFolderEdit"));
	transcriptBrowseButton->setObjectName(QStringLiteral("transcriptBrowseButton"));
}

void OutputsPanel::buildCaptionOutputRows(QVBoxLayout *layout)
{
	auto *closedRow = new QHBoxLayout;
	closedRow->addWidget(new QLabel(text("Dock.Settings.ClosedCaptions")));
	closedCaptionCombo = new QComboBox;
	closedCaptionCombo->setToolTip(text("Dock.Settings.ClosedCaptionsTip"));
	connect(closedCaptionCombo, &QComboBox::currentIndexChanged, this,
		&OutputsPanel::onClosedCaptionLanguageChanged);
	closedRow->addWidget(closedCaptionCombo, 1);
	layout->addLayout(closedRow);
	refreshClosedCaptionChoices();
	streamDelayNote = new QLabel;
	streamDelayNote->setObjectName(QStringLiteral("streamDelayNote"));
	streamDelayNote->setWordWrap(true);
	streamDelayNote->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
	layout->addWidget(streamDelayNote);
	refreshStreamDelayNote();

	layout->addWidget(buildCaptionTextSourceRows());

	transcriptFilesCheck = new QCheckBox(text("Dock.Settings.TranscriptFiles"));
	transcriptFilesCheck->setToolTip(text("Dock.Settings.TranscriptFilesTip"));
	transcriptFilesCheck->setChecked(settings->transcriptFiles());
	connect(transcriptFilesCheck, &QCheckBox::toggled, this, &OutputsPanel::onTranscriptFilesToggled);
	layout->addWidget(transcriptFilesCheck);

	auto *folderRow = new QHBoxLayout;
	transcriptFolderEdit = new QLineEdit(settings->transcriptFolder());
	transcriptFolderEdit->setPlaceholderText(settings->transcriptFolderInUse());
	connect(transcriptFolderEdit, &QLineEdit::editingFinished, this, &OutputsPanel::onTranscriptFolderEdited);
	folderRow->addWidget(transcriptFolderEdit, 1);
	transcriptBrowseButton = new QPushButton(text("Dock.Settings.TranscriptFolder.Browse"));
	connect(transcriptBrowseButton, &QPushButton::clicked, this, &OutputsPanel::onTranscriptFolderBrowseClicked);
	folderRow->addWidget(transcriptBrowseButton);
	layout->addLayout(folderRow);
	updateTranscriptControls();
}

void OutputsPanel::refreshStreamDelayNote()
{
	const long long delay = streamDelaySeconds();
	streamDelayNote->setText(delay ? text("Dock.Settings.StreamDelayNote").arg(delay) : QString());
	streamDelayNote->setVisible(delay > 0);
}

// The filtered words apply to every caption, the transcript here, the closed
// captions and the transcript files alike.
void OutputsPanel::buildWordFilterRows(QVBoxLayout *layout)
{
	auto *heading = new QHBoxLayout;
	heading->addWidget(new QLabel(text("Dock.Settings.FilteredWords")));
	heading->addStretch();
	filterModeCombo = new QComboBox;
	filterModeCombo->addItem(text("Dock.Settings.FilterMode.Mask"), QString(Parlanta::kFilterMask));
	filterModeCombo->addItem(text("Dock.Settings.FilterMode.Remove"), QString(Parlanta::kFilterRemove));
	filterModeCombo->setCurrentIndex(std::max(0, filterModeCombo->findData(settings->filterMode())));
	heading->addWidget(filterModeCombo);
	layout->addLayout(heading);

	filteredWordsEdit = new QPlainTextEdit(settings->filteredWords().join(QLatin1Char('\n')));
	filteredWordsEdit->setObjectName(QStringLiteral("filteredWords"));
	filteredWordsEdit->setToolTip(text("Dock.Settings.FilteredWordsTip"));
	filteredWordsEdit->setPlaceholderText(text("Dock.Settings.FilteredWordsPlaceholder"));
	filteredWordsEdit->setFixedHeight(filteredWordsEdit->fontMetrics().lineSpacing() * kFilterListLines +
					  2 * filteredWordsEdit->frameWidth() +
					  static_cast<int>(2 * filteredWordsEdit->document()->documentMargin()));
	layout->addWidget(filteredWordsEdit);
	connect(filteredWordsEdit, &QPlainTextEdit::textChanged, this, &OutputsPanel::onWordFilterEdited);
	connect(filterModeCombo, &QComboBox::currentIndexChanged, this, &OutputsPanel::onWordFilterEdited);
}

void OutputsPanel::onWordFilterEdited()
{
	settings->setWordFilter(filteredWordsEdit->toPlainText().split(QLatin1Char('\n')),
				filterModeCombo->currentData().toString());
}

// "Off", the spoken language's transcript, then each caption language; a saved
// choice that is no longer offered stays selected under its code.
void OutputsPanel::refreshClosedCaptionChoices()
{
	const QSignalBlocker blocker(closedCaptionCombo);
	closedCaptionCombo->clear();
	closedCaptionCombo->addItem(text("Dock.Settings.ClosedCaptions.Off"), QString());
	const QString spoken = settings->sourceLanguage();
	closedCaptionCombo->addItem(text("Dock.Settings.ClosedCaptions.Transcript").arg(LanguageNames::of(spoken)),
				    spoken);
	for (const QString &code : settings->captionLanguages()) {
		if (code != spoken)
			closedCaptionCombo->addItem(LanguageNames::of(code), code);
	}
	const QString chosen = settings->streamCaptionLanguage();
	int index = closedCaptionCombo->findData(chosen);
	if (index < 0) {
		closedCaptionCombo->addItem(chosen, chosen);
		index = closedCaptionCombo->count() - 1;
	}
	closedCaptionCombo->setCurrentIndex(index);
}

void OutputsPanel::onClosedCaptionLanguageChanged(int index)
{
	settings->setStreamCaptionLanguage(closedCaptionCombo->itemData(index).toString());
}

void OutputsPanel::onTranscriptFilesToggled(bool checked)
{
	settings->setTranscriptFiles(checked);
	updateTranscriptControls();
}

void OutputsPanel::onTranscriptFolderEdited()
{
	const QString folder = transcriptFolderEdit->text().trimmed();
	if (folder == settings->transcriptFolder())
		return;
	settings->setTranscriptFolder(folder);
	transcriptFolderEdit->setPlaceholderText(settings->transcriptFolderInUse());
}

// Opened without a local event loop: the choice arrives through the dialog's signal.
void OutputsPanel::onTranscriptFolderBrowseClicked()
{
	auto *dialog = new QFileDialog(this, text("Dock.Settings.TranscriptFolder"), settings->transcriptFolderInUse());
	dialog->setFileMode(QFileDialog::Directory);
	dialog->setOption(QFileDialog::ShowDirsOnly);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
		transcriptFolderEdit->setText(folder);
		onTranscriptFolderEdited();
	});
	dialog->open();
}

void OutputsPanel::updateTranscriptControls()
{
	const bool on = transcriptFilesCheck->isChecked();
	transcriptFolderEdit->setEnabled(on);
	transcriptBrowseButton->setEnabled(on);
}

QWidget *OutputsPanel::buildCaptionTextSourceRows()
{
	auto *box = new QWidget;
	auto *column = new QVBoxLayout(box);
	column->setContentsMargins(0, 0, 0, 0);
	auto *title = new QLabel(text("Dock.Settings.CaptionOutput"));
	title->setToolTip(text("Dock.Settings.CaptionOutputTip"));
	column->addWidget(title);
	captionTextSourceForm = new QFormLayout;
	column->addLayout(captionTextSourceForm);
	connect(settings, &Settings::languagesChanged, this, &OutputsPanel::refreshCaptionTextSourceRows);
	refreshCaptionTextSourceRows();
	return box;
}

// One row per caption language, in the grid's order. Each picker lists the
// host's text sources afresh when it opens: one made since is offered too.
void OutputsPanel::refreshCaptionTextSourceRows()
{
	while (captionTextSourceForm->rowCount() > 0)
		captionTextSourceForm->removeRow(0);
	const QStringList captioned = settings->captionLanguages();
	for (const LanguageInfo &language : kSupportedLanguages) {
		if (!captioned.contains(language.code))
			continue;
		const QString code = language.code;
		auto *combo = new ChoiceComboBox;
		combo->setObjectName(QStringLiteral("captionTextSource-%1").arg(code));
		combo->setToolTip(text("Dock.Settings.CaptionOutputTip"));
		fillTextSourceChoices(combo, settings->captionTextSources().value(code));
		connect(combo, &ChoiceComboBox::aboutToShowPopup, this,
			[this, combo] { fillTextSourceChoices(combo, combo->currentData().toString()); });
		connect(combo, &QComboBox::currentIndexChanged, this, [this, combo, code](int chosenIndex) {
			settings->setCaptionTextSource(code, combo->itemData(chosenIndex).toString());
		});
		captionTextSourceForm->addRow(LanguageNames::of(code), combo);
	}
}

// The plug-in's own source, then the host's text sources; a chosen source
// that is not there (yet) stays chosen under its name.
void OutputsPanel::fillTextSourceChoices(QComboBox *combo, const QString &chosen)
{
	const QSignalBlocker quiet(combo);
	combo->clear();
	combo->addItem(text("Dock.Settings.CaptionOutput.Own"), QString());
	for (const QString &name : textSourceNames())
		combo->addItem(text("Dock.Settings.CaptionOutput.TextSource").arg(name), name);
	int index = combo->findData(chosen);
	if (index < 0) {
		combo->addItem(text("Dock.Settings.CaptionOutput.TextSource").arg(chosen), chosen);
		index = combo->count() - 1;
	}
	combo->setCurrentIndex(index);
}

void OutputsPanel::buildStreamAudioRows(QVBoxLayout *layout)
{
	auto *row = new QHBoxLayout;
	row->addWidget(new QLabel(text("Dock.Settings.StreamAudio")));
	streamAudioCombo = new QComboBox;
	streamAudioCombo->setObjectName(QStringLiteral("streamAudioCombo"));
	streamAudioCombo->setToolTip(text("Dock.Settings.StreamAudioTip"));
	connect(streamAudioCombo, &QComboBox::currentIndexChanged, this,
		[this](int index) { settings->setStreamAudioLanguage(streamAudioCombo->itemData(index).toString()); });
	row->addWidget(streamAudioCombo, 1);
	layout->addLayout(row);

	dubRecordingTracksCheck = new QCheckBox(text("Dock.Settings.DubRecordingTracks"));
	dubRecordingTracksCheck->setObjectName(QStringLiteral("dubRecordingTracksCheck"));
	dubRecordingTracksCheck->setToolTip(text("Dock.Settings.DubRecordingTracksTip"));
	dubRecordingTracksCheck->setChecked(settings->dubRecordingTracks());
	connect(dubRecordingTracksCheck, &QCheckBox::toggled, settings, &Settings::setDubRecordingTracks);
	layout->addWidget(dubRecordingTracksCheck);

	connect(settings, &Settings::languagesChanged, this, &OutputsPanel::refreshStreamAudioChoices);
	refreshStreamAudioChoices();
}

// "Original", then each dubbed language; a saved language that is no longer
// dubbed stays selected and says that the original plays.
void OutputsPanel::refreshStreamAudioChoices()
{
	const QSignalBlocker blocker(streamAudioCombo);
	streamAudioCombo->clear();
	streamAudioCombo->addItem(text("Dock.Settings.StreamAudio.Original"), QString());
	const QString spoken = settings->sourceLanguage();
	for (const QString &code : settings->dubbingLanguages()) {
		if (code != spoken)
			streamAudioCombo->addItem(LanguageNames::of(code), code);
	}
	const QString chosen = settings->streamAudioLanguage();
	int index = streamAudioCombo->findData(chosen);
	if (index < 0) {
		streamAudioCombo->addItem(text("Dock.Settings.StreamAudio.NotDubbed").arg(LanguageNames::of(chosen)),
					  chosen);
		index = streamAudioCombo->count() - 1;
	}
	streamAudioCombo->setCurrentIndex(index);
}
