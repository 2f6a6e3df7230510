// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/caption_look_panel.h"

#include <algorithm>
#include <utility>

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
#include "core/settings.h"
#include "dock/dock_rows.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"

using DockRows::kPercentMax;
using DockRows::labelledRow;
using DockRows::percent;
using DockRows::percentSlider;
using DockTexts::text;

namespace {

// Shows and edits the caption look, which lives in the settings; the panel keeps no copy of it.
// Colours, font and place belong to the target chosen in captionLookTargetCombo: an empty code is
// the common style, a language code that language's own look. shownLook reads the chosen look,
// applyLook writes it and showLook displays it. Alignment, opacity, lines and characters per line
// are written to the common style whatever the target. The constructor builds the widgets first,
// then lists the targets, then loads the saved values.
constexpr const char *kSampleCaption = "Sample caption text";

// HexArgb puts the alpha first, so a translucent swatch looks translucent: red at alpha 128 gives
// "#80ff0000", an order that Qt's style sheets read the same way.
QString swatchStyle(const QColor &color)
{
	return QStringLiteral("background-color: %1; border: 1px solid #555;").arg(color.name(QColor::HexArgb));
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

}

CaptionLookPanel::CaptionLookPanel(Settings *settings, HostSources *sources, QWidget *parent)
	: QWidget(parent), settings(settings), sources(sources)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	buildRows(layout);
	// Needs the widgets from buildRows, since it ends in showLook, which sets the swatches, the
	// font button and the place. loadValues calls showLook too, and by then a target has to be
	// chosen.
	refreshLookTargets();
	loadValues();
	// The caption languages are the targets: the look's choice follows them.
	connect(settings, &Settings::languagesChanged, this, &CaptionLookPanel::refreshLookTargets);

	const std::pair<QObject *, const char *> named[] = {
		{captionAlignCombo, "captionAlignCombo"},
		{captionColorButton, "captionColorButton"},
		{captionBgColorButton, "captionBgColorButton"},
		{opacitySlider, "opacitySlider"},
		{opacityValueLabel, "opacityValueLabel"},
		{captionFontButton, "captionFontButton"},
		{previewEdit, "previewEdit"},
		{previewButton, "previewButton"},
	};
	for (const auto &[object, name] : named)
		object->setObjectName(QLatin1String(name));
}

// The caption sources are on air during a session: a preview would show
// its text to the viewers and hold up their captions.
void CaptionLookPanel::setOnAir(bool onAir)
{
	previewButton->setEnabled(!onAir);
	previewButton->setToolTip(onAir ? text("Dock.Settings.CaptionPreviewOnAir") : QString());
}

void CaptionLookPanel::buildRows(QVBoxLayout *layout)
{
	captionAlignCombo = new QComboBox;
	// The translated text is for display only. The data is what gets saved as the alignment and
	// what loadValues searches for, so it must not be translated.
	captionAlignCombo->addItem(text("Dock.Settings.AlignLeft"), QStringLiteral("left"));
	captionAlignCombo->addItem(text("Dock.Settings.AlignCenter"), QStringLiteral("center"));
	captionAlignCombo->addItem(text("Dock.Settings.AlignRight"), QStringLiteral("right"));
	connect(captionAlignCombo, &QComboBox::currentIndexChanged, this, &CaptionLookPanel::onCaptionAlignChanged);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionAlign"), captionAlignCombo, false));

	// The place, font and colours below are every language's, or one language's own.
	captionLookTargetCombo = new QComboBox;
	captionLookTargetCombo->setToolTip(text("Dock.Settings.CaptionLookForTip"));
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionLookFor"), captionLookTargetCombo, false));
	commonLookButton = new QPushButton(text("Dock.Settings.CaptionLookCommon"));
	connect(commonLookButton, &QPushButton::clicked, this, &CaptionLookPanel::onCommonLookClicked);
	layout->addWidget(commonLookButton);
	connect(captionLookTargetCombo, &QComboBox::currentIndexChanged, this,
		&CaptionLookPanel::onCaptionLookTargetChanged);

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
	// Both swatches share pickColor; the pointer to member tells it which colour of the look to
	// read and to replace.
	connect(captionColorButton, &QPushButton::clicked, this,
		[this] { pickColor(&CaptionLanguageLook::textColor, "Dock.Settings.CaptionColor"); });
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionColor"), captionColorButton, true));
	captionBgColorButton = swatchButton();
	connect(captionBgColorButton, &QPushButton::clicked, this,
		[this] { pickColor(&CaptionLanguageLook::bgColor, "Dock.Settings.CaptionBgColor"); });
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionBgColor"), captionBgColorButton, true));

	// The opacity is the whole caption's, text and background as one layer
	// (the caption painter's rule), and is named so.
	opacitySlider = percentSlider(layout, text("Dock.Settings.CaptionOpacity"), opacityValueLabel, kPercentMax);
	opacitySlider->setToolTip(text("Dock.Settings.CaptionOpacityTip"));
	connect(opacitySlider, &QSlider::valueChanged, this, &CaptionLookPanel::onCaptionOpacityChanged);

	captionFontButton = new QPushButton;
	connect(captionFontButton, &QPushButton::clicked, this, &CaptionLookPanel::onCaptionFontClicked);
	layout->addLayout(labelledRow(text("Dock.Settings.CaptionFont"), captionFontButton, false));

	// How much of a caption is on screen at once; a longer one is shown in pages.
	captionLinesSpin = new QSpinBox;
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
	// Connected after setChecked, so that showing the saved state does not count as a change;
	// later toggles go straight to the settings.
	connect(wordsWhileSpeakingCheck, &QCheckBox::toggled, settings, &Settings::setShowWordsWhileSpeaking);
	layout->addWidget(wordsWhileSpeakingCheck);

	auto *previewHeading = new QHBoxLayout;
	previewHeading->addWidget(new QLabel(text("Dock.Settings.CaptionPreview")));
	previewHeading->addStretch();
	layout->addLayout(previewHeading);
	auto *previewRow = new QHBoxLayout;
	previewEdit = new QLineEdit;
	previewEdit->setPlaceholderText(text("Dock.Settings.CaptionPreviewPlaceholder"));
	connect(previewEdit, &QLineEdit::returnPressed, this, &CaptionLookPanel::onCaptionPreviewClicked);
	previewRow->addWidget(previewEdit, 1);
	previewButton = new QPushButton(text("Dock.Settings.CaptionPreviewBtn"));
	previewButton->setCursor(Qt::PointingHandCursor);
	connect(previewButton, &QPushButton::clicked, this, &CaptionLookPanel::onCaptionPreviewClicked);
	previewRow->addWidget(previewButton);
	layout->addLayout(previewRow);

	// Looked at once, while the rows are built: the note neither appears nor goes away later.
	if (!sources->browserSourceAvailable()) {
		auto *note = new QLabel(text("Dock.Settings.CaptionSourceNote"));
		note->setObjectName(QStringLiteral("captionSourceNote"));
		note->setWordWrap(true);
		note->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
		layout->addWidget(note);
	}
}

void CaptionLookPanel::loadValues()
{
	const CaptionStyle style = settings->captionStyle();
	const int align = captionAlignCombo->findData(style.alignment);
	// An alignment that is not in the list leaves the box on its first item, left.
	if (align >= 0)
		captionAlignCombo->setCurrentIndex(align);
	captionColorButton->setStyleSheet(swatchStyle(style.textColor));
	captionBgColorButton->setStyleSheet(swatchStyle(style.bgColor));
	opacitySlider->setValue(style.opacity);
	opacityValueLabel->setText(percent(style.opacity));
	captionFontButton->setText(usedFamily(style.font));
	showLook();
	// findData returns -1 for a place that is not in the list; max turns that into 0, the bottom
	// centre.
	captionPositionCombo->setCurrentIndex(std::max(0, captionPositionCombo->findData(style.position)));
	connect(captionPositionCombo, &QComboBox::currentIndexChanged, this,
		&CaptionLookPanel::onCaptionPositionChanged);
	captionLinesSpin->setValue(style.lines);
	captionCharsSpin->setValue(style.charsPerLine);
	// Connected once the values are in, so that loading them sets nothing.
	connect(captionLinesSpin, &QSpinBox::valueChanged, this, &CaptionLookPanel::onCaptionLinesChanged);
	connect(captionCharsSpin, &QSpinBox::valueChanged, this, &CaptionLookPanel::onCaptionCharsPerLineChanged);
}

void CaptionLookPanel::onCaptionAlignChanged(int index)
{
	// The style is saved as a whole, so the current one is read first and a single field replaced;
	// the other fields keep their latest values.
	CaptionStyle style = settings->captionStyle();
	style.alignment = captionAlignCombo->itemData(index).toString();
	settings->setCaptionStyle(style);
}

// Text and background colours are picked alike: a dialog that is not modal
// to OBS, whose choice becomes the shown look's colour.
void CaptionLookPanel::pickColor(QColor CaptionLanguageLook::*color, const char *titleKey)
{
	auto *dialog = new QColorDialog(shownLook().*color, this);
	dialog->setWindowTitle(text(titleKey));
	dialog->setOption(QColorDialog::ShowAlphaChannel);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	connect(dialog, &QColorDialog::colorSelected, this, [this, color](const QColor &chosen) {
		if (!chosen.isValid())
			return;
		// The look is read again now, not kept from when the dialog opened, so a font or place
		// changed in between is not overwritten. The colour goes to the target chosen at this
		// moment.
		CaptionLanguageLook look = shownLook();
		look.*color = chosen;
		applyLook(look);
	});
	dialog->open();
}

// The opacity is written to the common style even while a single language is chosen as the target.
void CaptionLookPanel::onCaptionOpacityChanged(int value)
{
	opacityValueLabel->setText(percent(value));
	CaptionStyle style = settings->captionStyle();
	style.opacity = value;
	settings->setCaptionStyle(style);
}

void CaptionLookPanel::onCaptionFontClicked()
{
	auto *dialog = new QFontDialog(shownLook().font, this);
	dialog->setWindowTitle(text("Dock.Settings.CaptionFont"));
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	// fontSelected comes only when the dialog is accepted, so cancelling it changes nothing.
	connect(dialog, &QFontDialog::fontSelected, this, [this](const QFont &font) {
		CaptionLanguageLook look = shownLook();
		look.font = font;
		applyLook(look);
	});
	dialog->open();
}

void CaptionLookPanel::onCaptionPreviewClicked()
{
	// The Return key in previewEdit also ends up here and does not care about the button's state;
	// without this check it would start a preview while on air.
	if (!previewButton->isEnabled())
		return;
	const QString typed = previewEdit->text().trimmed();
	// An empty field, or one with only spaces, previews the sample text instead.
	sources->previewCaptionText(typed.isEmpty() ? QLatin1String(kSampleCaption) : typed);
}

void CaptionLookPanel::onCaptionLinesChanged(int lines)
{
	CaptionStyle style = settings->captionStyle();
	style.lines = lines;
	settings->setCaptionStyle(style);
}

void CaptionLookPanel::refreshLookTargets()
{
	// Read before the box is cleared, because clear() drops the current item and its code.
	const QString chosen = lookTarget();
	{
		// Refilling changes the current item several times; blocked, these changes do not each run
		// showLook, which is called once at the end instead.
		const QSignalBlocker blocker(captionLookTargetCombo);
		captionLookTargetCombo->clear();
		captionLookTargetCombo->addItem(text("Dock.Settings.CaptionLookFor.All"), QString());
		for (const QString &code : settings->captionLanguages())
			captionLookTargetCombo->addItem(LanguageNames::of(code), code);
		// A target that is no longer a caption language falls back to the common look: with "es"
		// chosen and then removed, findData gives -1 and max makes it 0, the entry for all
		// languages.
		captionLookTargetCombo->setCurrentIndex(std::max(0, captionLookTargetCombo->findData(chosen)));
	}
	showLook();
}

QString CaptionLookPanel::lookTarget() const
{
	// Empty for the entry that stands for all languages, and also while the box has no items, as
	// on the first call of refreshLookTargets.
	return captionLookTargetCombo->currentData().toString();
}

CaptionLanguageLook CaptionLookPanel::shownLook() const
{
	const QString code = lookTarget();
	// A language without a look of its own shows the common one, so its first edit starts from the
	// common values.
	return settings->captionLanguageLooks().value(code, settings->captionStyle().look());
}

void CaptionLookPanel::applyLook(const CaptionLanguageLook &look)
{
	const QString code = lookTarget();
	// For a language the whole look is handed over, not just the changed part. If "es" has no look
	// yet and its text colour is changed, it also gets the common background and font of that
	// moment as its own.
	if (code.isEmpty())
		settings->setCaptionStyle(settings->captionStyle().with(look));
	else
		settings->setCaptionLanguageLook(code, look);
	// Also brings up the common look's button once the language has a look of its own.
	showLook();
}

// The swatches and the font of the chosen languages; the common look's button only where one has its own.
void CaptionLookPanel::showLook()
{
	const CaptionLanguageLook look = shownLook();
	captionColorButton->setStyleSheet(swatchStyle(look.textColor));
	captionBgColorButton->setStyleSheet(swatchStyle(look.bgColor));
	captionFontButton->setText(usedFamily(look.font));
	commonLookButton->setVisible(settings->captionLanguageLooks().contains(lookTarget()));
	// Without the blocker, merely choosing another target would run onCaptionPositionChanged, and
	// a language that was only looked at could be given a look of its own.
	const QSignalBlocker blocker(captionPositionCombo);
	// An empty place in a look means "where the common style is", so the common place is shown for
	// it.
	const QString position = look.position.isEmpty() ? settings->captionStyle().position : look.position;
	captionPositionCombo->setCurrentIndex(std::max(0, captionPositionCombo->findData(position)));
}

void CaptionLookPanel::onCaptionLookTargetChanged(int /*index*/)
{
	showLook();
}

void CaptionLookPanel::onCommonLookClicked()
{
	// std::nullopt means no look of its own: shownLook then falls back to the common style, and
	// showLook hides this button.
	settings->setCaptionLanguageLook(lookTarget(), std::nullopt);
	showLook();
}

// A language placed where the others are stays in their stack, and follows it.
void CaptionLookPanel::onCaptionPositionChanged(int index)
{
	const QString position = captionPositionCombo->itemData(index).toString();
	// The common place changes in the style itself. Languages whose look has an empty place follow
	// it, and showLook is not needed because the box already shows the choice.
	if (lookTarget().isEmpty()) {
		CaptionStyle style = settings->captionStyle();
		style.position = position;
		settings->setCaptionStyle(style);
		return;
	}
	CaptionLanguageLook look = shownLook();
	// With the common place at the bottom centre, choosing the top centre for "es" stores that
	// place, while choosing the bottom centre stores an empty one. If the common place later moves
	// to the top, "es" moves with it in the second case.
	look.position = position == settings->captionStyle().position ? QString() : position;
	applyLook(look);
}

// Like the line count, this limit goes to the common style whatever the target; the spin box's
// range keeps it between kMinCharsPerLine and kMaxCharsPerLine.
void CaptionLookPanel::onCaptionCharsPerLineChanged(int chars)
{
	CaptionStyle style = settings->captionStyle();
	style.charsPerLine = chars;
	settings->setCaptionStyle(style);
}
