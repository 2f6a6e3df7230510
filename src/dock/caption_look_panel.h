// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

#include "common/caption_style.h"

class HostSources;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class Settings;

// The dock's caption look: alignment, place, colours, opacity, font, lines
// and their length, for every language or one language of its own, and a
// preview of a typed caption in the scene. Shows and sets the settings'
// caption style; the colour and font dialogs are window-modal and report
// through their signals, so no handler waits. User-interface thread only.
class CaptionLookPanel : public QWidget {
	Q_OBJECT

public:
	CaptionLookPanel(Settings *settings, HostSources *sources, QWidget *parent = nullptr);

	// No preview while a session's captions are on air.
	void setOnAir(bool onAir);

private:
	void buildRows(QVBoxLayout *layout);
	void loadValues();
	void onCaptionAlignChanged(int index);
	void pickColor(QColor CaptionLanguageLook::*color, const char *titleKey);
	void onCaptionOpacityChanged(int value);
	void onCaptionFontClicked();
	void onCaptionPreviewClicked();
	void onCaptionLinesChanged(int lines);
	void onCaptionCharsPerLineChanged(int chars);
	void onCaptionPositionChanged(int index);
	void onCaptionLookTargetChanged(int index);
	void onCommonLookClicked();
	// "All languages" and each caption language: whose font and colours the
	// look's controls show and set.
	void refreshLookTargets();
	QString lookTarget() const;
	CaptionLanguageLook shownLook() const;
	void applyLook(const CaptionLanguageLook &look);
	void showLook();

	Settings *settings = nullptr;
	HostSources *sources = nullptr;
	QComboBox *captionAlignCombo = nullptr;
	QComboBox *captionPositionCombo = nullptr;
	QComboBox *captionLookTargetCombo = nullptr;
	QPushButton *commonLookButton = nullptr;
	QPushButton *captionColorButton = nullptr;
	QPushButton *captionBgColorButton = nullptr;
	QSlider *opacitySlider = nullptr;
	QLabel *opacityValueLabel = nullptr;
	QPushButton *captionFontButton = nullptr;
	QSpinBox *captionLinesSpin = nullptr;
	QSpinBox *captionCharsSpin = nullptr;
	QCheckBox *wordsWhileSpeakingCheck = nullptr;
	QLineEdit *previewEdit = nullptr;
	QPushButton *previewButton = nullptr;
};
