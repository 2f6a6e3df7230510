// SPDX-License-Identifier: GPL-2.0-or-later
// The caption style rows (alignment, colours, opacity, font, preview) and the
// audio levels (ducking, dubbed speech volume). The colour and font dialogs
// are window-modal and report through their signals, so no handler waits.
#include "dock/plugin_dock.h"

#include <algorithm>

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/host_sources.h"
#include "core/parlanta_plugin.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"

using DockTexts::text;

namespace {

// Builds the caption style and level controls, fills them from the settings and writes changes
// back. Alignment, opacity, lines and line length are shared by all languages, while colours, font
// and position form a look that can belong to one language, picked in captionLookTargetCombo.
// shownLook reads the look in force for that choice, applyLook stores a changed one and showLook
// redraws the controls. loadStyleValues needs the widgets of both build methods, so it comes after
// them, and it makes connections, so it must run only once.
constexpr const char *kSampleCaption = "Sample caption text";
constexpr int kPercentMax = 100;

QString swatchStyle(const QColor &color)
{
	// HexArgb puts the alpha first, so half-transparent black becomes "#80000000" and the swatch
	// shows the transparency too.
	return QStringLiteral("background-color: %1; border: 1px solid #555;").arg(color.name(QColor::HexArgb));
}

QString percent(int value)
{
	// Only the "%1" is replaced; the second percent sign has no digit after it and stays, so 75
	// gives "75%".
	return QStringLiteral("%1%").arg(value);
}

// The family the font matching settles on, which is what the captions are
// drawn with: a requested family this system lacks (say "-apple-system")
// is not what the streamer sees.
QString usedFamily(const QFont &font)
{
	return QFontInfo(font).family();
}

QPushButton *swatchButton()
{
	auto *button = new QPushButton;
	button->setFixedSize(40, 24);
	button->setCursor(Qt::PointingHandCursor);
	return button;
}

// A heading with its value on the right, and below it a 0–100 slider.
QSlider *percentSlider(QVBoxLayout *layout, const QString &heading, QLabel *&valueLabel, int initial)
{
	auto *row = new QHBoxLayout;
	row->addWidget(new QLabel(heading));
	row->addStretch();
	// The label goes back to the caller through the reference, since the change handlers have to
	// update it.
	valueLabel = new QLabel(percent(initial));
	valueLabel->setMinimumWidth(35);
	row->addWidget(valueLabel);
	layout->addLayout(row);
	auto *slider = new QSlider(Qt::Horizontal);
	slider->setRange(0, kPercentMax);
	// Set before the caller connects the slider, so the starting value reaches no handler.
	slider->setValue(initial);
	layout->addWidget(slider);
	return slider;
}

// With stretch, the spare width goes to the right of a small control such as a swatch; without it,
// the control may take that width. The caller has to add the row to a layout.
QHBoxLayout *labelledRow(const QString &label, QWidget *control, bool stretch)
{
	auto *row = new QHBoxLayout;
	row->addWidget(new QLabel(label));
	row->addWidget(control);
	if (stretch)
		row->addStretch();
	return row;
}

}

void PluginDock::buildCaptionStyleRows(QVBoxLayout *layout)
{
	captionAlignCombo = new QComboBox;
	captionAlignCombo->addItem(text("Dock.Settings.AlignLeft"), QStringLiteral("left"));
	captionAlignCombo->addItem(text("Dock.Settings.AlignCenter"), QStringLiteral("center"));
	captionAlignCombo->addItem(text("Dock.Settings.AlignRight"), QStringLiteral("right"));
	// Connected after the items are in, because adding the first item to an empty combo already
	// changes its index.
	connect(captionAlignCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onCaptionAlignChanged);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionAlign"), captionAlignCombo, false));

	// The place, font and colours below are every language's, or one language's own.
	captionLookTargetCombo = new QComboBox;
	captionLookTargetCombo->setToolTip(text("Dock.Settings.CaptionLookForTip"));
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionLookFor"), captionLookTargetCombo, false));
	commonLookButton = new QPushButton(text("Dock.Settings.CaptionLookCommon"));
	connect(commonLookButton, &QPushButton::clicked, this, &PluginDock::onCommonLookClicked);
	layout->addWidget(commonLookButton);
	// The swatches do not exist yet, so the showLook at the end of this call returns at once;
	// loadStyleValues shows the look later.
	refreshCaptionLookTargets();
	connect(captionLookTargetCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onCaptionLookTargetChanged);

	// Not connected here but in loadStyleValues, after the stored position is selected, so that
	// filling the list stores nothing.
	captionPositionCombo = new QComboBox;
	captionPositionCombo->addItem(text("Dock.Settings.CaptionPosition.BottomCentre"),
				      QString(CaptionStyle::kBottomCentre));
	captionPositionCombo->addItem(text("Dock.Settings.CaptionPosition.TopCentre"),
				      QString(CaptionStyle::kTopCentre));
	captionPositionCombo->addItem(text("Dock.Settings.CaptionPosition.LowerThirdLeft"),
				      QString(CaptionStyle::kLowerThirdLeft));
	captionPositionCombo->addItem(text("Dock.Settings.CaptionPosition.LowerThirdRight"),
				      QString(CaptionStyle::kLowerThirdRight));
	captionPositionCombo->setToolTip(text("Dock.Settings.CaptionPositionTip"));
	// The places' names are long in some languages: the choice has a line of its own.
	layout->addWidget(new QLabel(text("Dock.Settings.CaptionPosition")));
	layout->addWidget(captionPositionCombo);

	captionColorButton = swatchButton();
	connect(captionColorButton, &QPushButton::clicked, this, &PluginDock::onCaptionColorClicked);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionColor"), captionColorButton, true));
	captionBgColorButton = swatchButton();
	connect(captionBgColorButton, &QPushButton::clicked, this, &PluginDock::onCaptionBgColorClicked);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionBgColor"), captionBgColorButton, true));

	// The opacity is the whole caption's, text and background as one layer
	// (the caption painter's rule), and is named so.
	opacitySlider = percentSlider(layout, text("Dock.Settings.CaptionOpacity"), opacityValueLabel, kPercentMax);
	opacitySlider->setToolTip(text("Dock.Settings.CaptionOpacityTip"));
	connect(opacitySlider, &QSlider::valueChanged, this, &PluginDock::onCaptionOpacityChanged);

	captionFontButton = new QPushButton;
	connect(captionFontButton, &QPushButton::clicked, this, &PluginDock::onCaptionFontClicked);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionFont"), captionFontButton, false));

	// How much of a caption is on screen at once; a longer one is shown in pages.
	captionLinesSpin = new QSpinBox;
	// The spin box also clamps what loadStyleValues puts in, so a stored value outside the range
	// shows as the nearest bound.
	captionLinesSpin->setRange(CaptionStyle::kMinLines, CaptionStyle::kMaxLines);
	captionLinesSpin->setToolTip(text("Dock.Settings.CaptionLinesTip"));
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionLines"), captionLinesSpin, true));
	captionCharsSpin = new QSpinBox;
	captionCharsSpin->setRange(CaptionStyle::kMinCharsPerLine, CaptionStyle::kMaxCharsPerLine);
	captionCharsSpin->setToolTip(text("Dock.Settings.CaptionCharsPerLineTip"));
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionCharsPerLine"), captionCharsSpin, true));
	wordsWhileSpeakingCheck = new QCheckBox(text("Dock.Settings.WordsWhileSpeaking"));
	wordsWhileSpeakingCheck->setToolTip(text("Dock.Settings.WordsWhileSpeakingTip"));
	wordsWhileSpeakingCheck->setChecked(settings->showWordsWhileSpeaking());
	// Goes straight to the settings with no handler between; the stored state is set one line
	// earlier so that it is not written back.
	connect(wordsWhileSpeakingCheck, &QCheckBox::toggled, settings, &Settings::setShowWordsWhileSpeaking);
	layout->addWidget(wordsWhileSpeakingCheck);

	auto *previewHeading = new QHBoxLayout;
	previewHeading->addWidget(new QLabel(text("Dock.Settings.CaptionPreview")));
	previewHeading->addStretch();
	layout->addLayout(previewHeading);
	auto *previewRow = new QHBoxLayout;
	previewEdit = new QLineEdit;
	previewEdit->setPlaceholderText(text("Dock.Settings.CaptionPreviewPlaceholder"));
	// Return in the field and the button share one handler, which therefore checks for itself
	// whether the button is enabled.
	connect(previewEdit, &QLineEdit::returnPressed, this, &PluginDock::onCaptionPreviewClicked);
	previewRow->addWidget(previewEdit, 1);
	previewButton = new QPushButton(text("Dock.Settings.CaptionPreviewBtn"));
	previewButton->setCursor(Qt::PointingHandCursor);
	connect(previewButton, &QPushButton::clicked, this, &PluginDock::onCaptionPreviewClicked);
	previewRow->addWidget(previewButton);
	layout->addLayout(previewRow);

	if (!sources->browserSourceAvailable()) {
		auto *note = new QLabel(text("Dock.Settings.CaptionSourceNote"));
		note->setObjectName(QStringLiteral("captionSourceNote"));
		note->setWordWrap(true);
		note->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
		layout->addWidget(note);
	}
}

void PluginDock::buildLevelRows(QVBoxLayout *layout)
{
	muteOriginalCheck = new QCheckBox(text("Dock.Settings.MuteOriginal"));
	muteOriginalCheck->setToolTip(text("Dock.Settings.MuteOriginalTip"));
	muteOriginalCheck->setChecked(settings->muteOriginal());
	connect(muteOriginalCheck, &QCheckBox::toggled, this, &PluginDock::onMuteOriginalToggled);
	layout->addWidget(muteOriginalCheck);

	// The 20 is only a starting position; loadStyleValues replaces it with the stored level.
	duckingSlider = percentSlider(layout, text("Dock.Settings.DuckingLevel"), duckingValueLabel, 20);
	connect(duckingSlider, &QSlider::valueChanged, this, &PluginDock::onDuckingSliderChanged);
	ttsVolumeSlider = percentSlider(layout, text("Dock.Settings.TtsVolume"), ttsVolumeValueLabel, kPercentMax);
	connect(ttsVolumeSlider, &QSlider::valueChanged, this, &PluginDock::onTtsVolumeSliderChanged);
}

// Copies the stored values into the controls. Alignment, opacity and the two levels are already
// connected, so setting them may write back the value just read; position, lines and characters
// are connected only after they are set.
void PluginDock::loadStyleValues()
{
	const CaptionStyle style = settings->captionStyle();
	const int align = captionAlignCombo->findData(style.alignment);
	if (align >= 0)
		captionAlignCombo->setCurrentIndex(align);
	captionColorButton->setStyleSheet(swatchStyle(style.textColor));
	captionBgColorButton->setStyleSheet(swatchStyle(style.bgColor));
	opacitySlider->setValue(style.opacity);
	opacityValueLabel->setText(percent(style.opacity));
	captionFontButton->setText(usedFamily(style.font));
	showLook();
	// findData gives -1 for a position not in the list; max turns that into 0, the first entry.
	captionPositionCombo->setCurrentIndex(std::max(0, captionPositionCombo->findData(style.position)));
	connect(captionPositionCombo, &QComboBox::currentIndexChanged, this, &PluginDock::onCaptionPositionChanged);
	captionLinesSpin->setValue(style.lines);
	captionCharsSpin->setValue(style.charsPerLine);
	// Connected once the values are in, so that loading them sets nothing.
	connect(captionLinesSpin, &QSpinBox::valueChanged, this, &PluginDock::onCaptionLinesChanged);
	connect(captionCharsSpin, &QSpinBox::valueChanged, this, &PluginDock::onCaptionCharsPerLineChanged);
	// The setting is a fraction and the slider a percentage: 0.25 shows as 25, and
	// onDuckingSliderChanged divides by 100 on the way back. The speech level below works the same
	// way.
	const int ducking = static_cast<int>(settings->duckingLevel() * kPercentMax);
	duckingSlider->setValue(ducking);
	duckingValueLabel->setText(percent(ducking));
	const int volume = static_cast<int>(settings->speechLevel() * kPercentMax);
	ttsVolumeSlider->setValue(volume);
	ttsVolumeValueLabel->setText(percent(volume));
}

void PluginDock::onCaptionAlignChanged(int index)
{
	// Takes the current style, changes one field and stores the whole, so the other fields keep
	// their latest values. The other handlers for shared values do the same.
	CaptionStyle style = settings->captionStyle();
	style.alignment = captionAlignCombo->itemData(index).toString();
	settings->setCaptionStyle(style);
}

void PluginDock::onCaptionColorClicked()
{
	// Opens on the colour in force for the chosen language, which is the common one if it has no
	// look of its own.
	auto *dialog = new QColorDialog(shownLook().textColor, this);
	dialog->setWindowTitle(text("Dock.Settings.CaptionColor"));
	// Without this option the dialog could not set the transparency that the swatch shows.
	dialog->setOption(QColorDialog::ShowAlphaChannel);
	// Each click makes a new dialog; without this attribute closed ones would pile up until the
	// dock itself is destroyed.
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	// colorSelected comes only when the user accepts, so cancelling changes nothing.
	connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor &color) {
		if (!color.isValid())
			return;
		// Read again at this moment instead of being kept from the click, so other parts of the
		// look changed meanwhile are not overwritten.
		CaptionLanguageLook look = shownLook();
		look.textColor = color;
		applyLook(look);
	});
	dialog->open();
}

void PluginDock::onCaptionBgColorClicked()
{
	auto *dialog = new QColorDialog(shownLook().bgColor, this);
	dialog->setWindowTitle(text("Dock.Settings.CaptionBgColor"));
	dialog->setOption(QColorDialog::ShowAlphaChannel);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	// Same path as the text colour, but only bgColor is replaced in the look.
	connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor &color) {
		if (!color.isValid())
			return;
		CaptionLanguageLook look = shownLook();
		look.bgColor = color;
		applyLook(look);
	});
	dialog->open();
}

void PluginDock::onCaptionOpacityChanged(int value)
{
	opacityValueLabel->setText(percent(value));
	// Opacity is not part of a language's look, so it changes for all languages even while one is
	// chosen above.
	CaptionStyle style = settings->captionStyle();
	style.opacity = value;
	settings->setCaptionStyle(style);
}

void PluginDock::onCaptionFontClicked()
{
	auto *dialog = new QFontDialog(shownLook().font, this);
	dialog->setWindowTitle(text("Dock.Settings.CaptionFont"));
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	// Sent only on acceptance. The stored font is the one requested, while the button shows the
	// family the system really uses.
	connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont &font) {
		CaptionLanguageLook look = shownLook();
		look.font = font;
		applyLook(look);
	});
	dialog->open();
}

void PluginDock::onCaptionPreviewClicked()
{
	// Return in the text field arrives here even while the button is disabled, so the state is
	// tested again.
	if (!previewButton->isEnabled())
		return;
	const QString typed = previewEdit->text().trimmed();
	// Text of spaces alone counts as empty after trimming and shows the sample.
	sources->previewCaptionText(typed.isEmpty() ? QLatin1String(kSampleCaption) : typed);
}

void PluginDock::onDuckingSliderChanged(int value)
{
	duckingValueLabel->setText(percent(value));
	// The cast comes before the division: 20 gives 0.2, whereas dividing two integers would give 0
	// for everything below 100.
	settings->setDuckingLevel(static_cast<float>(value) / kPercentMax);
}

void PluginDock::onTtsVolumeSliderChanged(int value)
{
	ttsVolumeValueLabel->setText(percent(value));
	settings->setSpeechLevel(static_cast<float>(value) / kPercentMax);
}

void PluginDock::onCaptionLinesChanged(int lines)
{
	CaptionStyle style = settings->captionStyle();
	style.lines = lines;
	settings->setCaptionStyle(style);
}

// Rebuilds the list of languages that can have their own look. Call it when the caption languages
// change.
void PluginDock::refreshCaptionLookTargets()
{
	if (!captionLookTargetCombo)
		return;
	// Read before the list is cleared, since the choice lives only in the combo.
	const QString chosen = lookTarget();
	{
		// Blocked so that clearing and refilling do not redraw the look at each step; showLook
		// runs once at the end.
		const QSignalBlocker blocker(captionLookTargetCombo);
		captionLookTargetCombo->clear();
		captionLookTargetCombo->addItem(text("Dock.Settings.CaptionLookFor.All"), QString());
		for (const QString &code : settings->captionLanguages())
			captionLookTargetCombo->addItem(LanguageNames::of(code), code);
		// A chosen language that is no longer listed falls back to entry 0, all languages.
		captionLookTargetCombo->setCurrentIndex(std::max(0, captionLookTargetCombo->findData(chosen)));
	}
	showLook();
}

// An empty code means the look common to all languages; the other look methods rely on this.
QString PluginDock::lookTarget() const
{
	return captionLookTargetCombo ? captionLookTargetCombo->currentData().toString() : QString();
}

CaptionLanguageLook PluginDock::shownLook() const
{
	const QString code = lookTarget();
	// A language with no look of its own gets the common one, so callers can always start from a
	// complete look.
	return settings->captionLanguageLooks().value(code, settings->captionStyle().look());
}

// Stores the look where the choice points. For a single language the whole look is stored, so
// changing just its text colour also fixes its present background and font, and later changes to
// the common ones no longer reach it.
void PluginDock::applyLook(const CaptionLanguageLook &look)
{
	const QString code = lookTarget();
	if (code.isEmpty())
		settings->setCaptionStyle(settings->captionStyle().with(look));
	else
		settings->setCaptionLanguageLook(code, look);
	showLook();
}

// The swatches and the font of the chosen languages; the common look's button only where one has its own.
void PluginDock::showLook()
{
	// refreshCaptionLookTargets calls this once while the rows are still being built, before the
	// swatches exist.
	if (!captionColorButton)
		return;
	const CaptionLanguageLook look = shownLook();
	captionColorButton->setStyleSheet(swatchStyle(look.textColor));
	captionBgColorButton->setStyleSheet(swatchStyle(look.bgColor));
	captionFontButton->setText(usedFamily(look.font));
	commonLookButton->setVisible(settings->captionLanguageLooks().contains(lookTarget()));
	if (captionPositionCombo) {
		// Without the blocker, merely choosing a language could run onCaptionPositionChanged,
		// which would store a look of its own for it.
		const QSignalBlocker blocker(captionPositionCombo);
		// An empty position in a look means that the language follows the common one, so that is
		// what the combo shows.
		const QString position = look.position.isEmpty() ? settings->captionStyle().position : look.position;
		captionPositionCombo->setCurrentIndex(std::max(0, captionPositionCombo->findData(position)));
	}
}

void PluginDock::onCaptionLookTargetChanged(int /*index*/)
{
	// Choosing another language changes only what is shown; nothing is stored.
	showLook();
}

void PluginDock::onCommonLookClicked()
{
	// Passing no look takes the language back to the common one, and showLook then redraws the
	// controls and updates this button's visibility.
	settings->setCaptionLanguageLook(lookTarget(), std::nullopt);
	showLook();
}

// A language placed where the others are stays in their stack, and follows it.
void PluginDock::onCaptionPositionChanged(int index)
{
	const QString position = captionPositionCombo->itemData(index).toString();
	// For all languages only the position field of the common style changes; the rest of the style
	// stays as stored.
	if (lookTarget().isEmpty()) {
		CaptionStyle style = settings->captionStyle();
		style.position = position;
		settings->setCaptionStyle(style);
		return;
	}
	CaptionLanguageLook look = shownLook();
	// The common position is stored as empty rather than by name. If the common place is the
	// bottom centre and German moves to the top and back, its position ends up empty, so it moves
	// along when the common place changes later.
	look.position = position == settings->captionStyle().position ? QString() : position;
	applyLook(look);
}

void PluginDock::onCaptionCharsPerLineChanged(int chars)
{
	// The line length is shared, so this skips applyLook and changes it whatever language is
	// chosen.
	CaptionStyle style = settings->captionStyle();
	style.charsPerLine = chars;
	settings->setCaptionStyle(style);
}
