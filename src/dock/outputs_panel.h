// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;
class Settings;

// The dock's outputs beyond the scene: the language sent into the stream and
// the recording as closed captions (with what OBS's stream delay does to
// them), where each caption language is drawn, the session's transcript
// files, the filtered words, and which audio the stream and the recording
// tracks carry. Shows and sets the settings; the folder dialog reports
// through its signal. User-interface thread only.
class OutputsPanel : public QWidget {
	Q_OBJECT

public:
	explicit OutputsPanel(Settings *settings, QWidget *parent = nullptr);

	// Whether OBS's stream delay is set, and what that does to the captions;
	// read again whenever the dock is shown, since it is set in OBS's settings.
	void refreshStreamDelayNote();

private:
	void buildCaptionOutputRows(QVBoxLayout *layout);
	void buildWordFilterRows(QVBoxLayout *layout);
	void buildStreamAudioRows(QVBoxLayout *layout);
	void refreshClosedCaptionChoices();
	// Per caption language: drawn by the plug-in's caption source, or written
	// into a text source of the user's. The rows follow the caption languages.
	QWidget *buildCaptionTextSourceRows();
	void refreshCaptionTextSourceRows();
	void fillTextSourceChoices(QComboBox *combo, const QString &chosen);
	void refreshStreamAudioChoices();
	void updateTranscriptControls();
	void onClosedCaptionLanguageChanged(int index);
	void onTranscriptFilesToggled(bool checked);
	void onTranscriptFolderEdited();
	void onTranscriptFolderBrowseClicked();
	void onWordFilterEdited();

	Settings *settings = nullptr;
	QComboBox *closedCaptionCombo = nullptr;
	QLabel *streamDelayNote = nullptr;
	QFormLayout *captionTextSourceForm = nullptr;
	QCheckBox *transcriptFilesCheck = nullptr;
	QLineEdit *transcriptFolderEdit = nullptr;
	QPushButton *transcriptBrowseButton = nullptr;
	QPlainTextEdit *filteredWordsEdit = nullptr;
	QComboBox *filterModeCombo = nullptr;
	QComboBox *streamAudioCombo = nullptr;
	QCheckBox *dubRecordingTracksCheck = nullptr;
};
