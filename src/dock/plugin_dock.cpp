// SPDX-License-Identifier: GPL-2.0-or-later
// The dock's frame, the session panel with its status row and clock, the
// transcript and the usage section, what the chosen service needs, and the
// reactions to the controller's state, transcript, limit and error reports.
#include "dock/plugin_dock.h"

#include <utility>

#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include "core/parlanta_plugin.h"
#include "dock/account_panel.h"
#include "dock/audio_source_panel.h"
#include "dock/caption_look_panel.h"
#include "dock/dock_section.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"
#include "dock/languages_panel.h"
#include "dock/levels_panel.h"
#include "dock/local_service_panel.h"
#include "dock/outputs_panel.h"
#include "dock/service_panel.h"

using DockTexts::text;

namespace {

// Builds the dock's widget tree, then keeps it in step with the controller through signal
// handlers. The order matters: buildUi() creates the widgets, the signals are connected after it
// because some handlers use the labels without a null check, and the current state is read last.
// Session states pass through updateStatusIndicator(), which sets the dot, text, buttons and clock
// together. Transcript reports edit the last line of the view until a final text closes it. Errors
// and notices are shortened and escaped before they reach a label that renders HTML.
constexpr int kClockIntervalMs = 1000;
constexpr int kErrorLength = 120;
constexpr int kTranscriptLinesShown = 4;
constexpr int kTranscriptLinesKept = 200;
constexpr int kTranscriptPadding = 4;
constexpr int kComboMinimumCharacters = 8;
constexpr QSize kMinimumSize{320, 160};
constexpr const char *kZeroClock = "00:00:00";
constexpr const char *kDotGray = "color: gray; font-size: 16px;";
constexpr const char *kDotOrange = "color: orange; font-size: 16px;";
constexpr const char *kDotGreen = "color: #4CAF50; font-size: 16px;";
// These two must equal the feature names sent with the limit signals; the handlers ignore a report
// whose name matches neither.
const QString kFeatureDubbed = QStringLiteral("dubbed");
const QString kFeatureCaptions = QStringLiteral("captions");

// Pads each field to at least two digits: 3725 seconds give 3725 / 3600 = 1, 125 / 60 = 2 and 3725
// % 60 = 5, so "01:02:05". Hours are not wrapped at a day, and 360000 seconds read "100:00:00".
QString clockText(int seconds)
{
	const auto field = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
	return QStringLiteral("%1:%2:%3").arg(field(seconds / 3600), field(seconds % 3600 / 60), field(seconds % 60));
}

}

PluginDock::PluginDock(ParlantaPlugin *plugin, HostSources *sources, QWidget *parent)
	: QDockWidget(text("Dock.Title"), parent), plugin(plugin), sources(sources), settings(&plugin->settings())
{
	setObjectName(QLatin1String(kDockId));
	setAllowedAreas(Qt::AllDockWidgetAreas);
	setMinimumSize(kMinimumSize);

	buildUi();

	connect(plugin, &ParlantaPlugin::reconnecting, this, [this](int attempt) { reconnectAttempt = attempt; });
	connect(plugin, &ParlantaPlugin::wsStateChanged, this, &PluginDock::onWsStateChanged);
	connect(plugin, &ParlantaPlugin::transcriptUpdated, this, &PluginDock::onTranscriptUpdated);
	connect(plugin, &ParlantaPlugin::limitWarning, this, &PluginDock::onLimitWarning);
	connect(plugin, &ParlantaPlugin::limitReached, this, &PluginDock::onLimitReached);
	connect(plugin, &ParlantaPlugin::transcriptFinished, this, &PluginDock::onTranscriptFinished);
	connect(plugin, &ParlantaPlugin::errorOccurred, this, &PluginDock::onErrorOccurred);
	connect(&plugin->account(), &Account::apiKeyLoaded, this, &PluginDock::onApiKeyLoaded);
	connect(plugin, &ParlantaPlugin::noticeOccurred, this, &PluginDock::onNoticeOccurred);
	// The settings log their own failures; the dock only shows them.
	connect(settings, &Settings::saveFailed, this,
		[this](const QString &reason) { showError(text("Dock.Settings.SaveFailed").arg(reason)); });

	sessionTimer = new QTimer(this);
	sessionTimer->setInterval(kClockIntervalMs);
	connect(sessionTimer, &QTimer::timeout, this, &PluginDock::onSessionTick);

	if (!plugin->account().apiKey().isEmpty())
		setAuthenticated(true);
	else
		updateStatusIndicator(plugin->wsState());
	applyService();
	// The file was read before the dock existed: a file set aside then is told now.
	const QString setAside = settings->setAsideFile();
	if (!setAside.isEmpty())
		showError(text("Dock.Settings.FileSetAside").arg(QFileInfo(setAside).fileName()));
}

PluginDock::~PluginDock() = default;

QSize PluginDock::sizeHint() const
{
	// Its content scrolls: the hint is what OBS gives a new dock, not what it needs.
	return QSize(380, 560);
}

void PluginDock::buildUi()
{
	auto *scroll = new QScrollArea(this);
	scroll->setWidgetResizable(true);
	scroll->setFrameShape(QFrame::NoFrame);
	scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

	auto *container = new QWidget;
	auto *layout = new QVBoxLayout(container);
	layout->setContentsMargins(8, 8, 8, 8);
	layout->setSpacing(6);

	auto *brand = new QLabel(QStringLiteral("Parlanta"));
	brand->setAlignment(Qt::AlignCenter);
	QFont brandFont = brand->font();
	brandFont.setPointSize(14);
	brandFont.setWeight(QFont::Bold);
	brand->setFont(brandFont);
	layout->addWidget(brand);

	auto *tagline = new QLabel(text("Dock.Tagline"));
	tagline->setAlignment(Qt::AlignCenter);
	tagline->setWordWrap(true);
	tagline->setStyleSheet(QStringLiteral("color: gray; font-size: 11px;"));
	layout->addWidget(tagline);

	// What a streamer watches during a session comes first; the settings,
	// which are set once, follow in groups that can be folded away.
	buildSessionPanel();
	auto *session = new DockSection(text("Dock.Section.Session"), QStringLiteral("sessionSection"));
	auto *service = new ServicePanel(settings);
	service->setObjectName(QStringLiteral("servicePanel"));
	connect(service, &ServicePanel::serviceChanged, this, &PluginDock::applyService);
	session->body()->addWidget(service);
	account = new AccountPanel(plugin);
	account->setObjectName(QStringLiteral("accountPanel"));
	connect(account, &AccountPanel::signedInChanged, this, &PluginDock::setAuthenticated);
	connect(account, &AccountPanel::message, this, &PluginDock::showStatusMessage);
	session->body()->addWidget(account);
	audioSource = new AudioSourcePanel(settings);
	audioSource->setObjectName(QStringLiteral("audioSourcePanel"));
	session->body()->addWidget(audioSource);
	session->body()->addWidget(buildTranscriptWidget());
	layout->addWidget(session);

	// The grid shows what the local service serves: its group is made first, shown after the languages.
	DockSection *local = buildLocalSection();
	auto *languagesSection = new DockSection(text("Dock.Section.Languages"), QStringLiteral("languagesSection"));
	languages = new LanguagesPanel(settings, &plugin->account(), localPanel);
	languages->setObjectName(QStringLiteral("languagesPanel"));
	languagesSection->body()->addWidget(languages);
	layout->addWidget(languagesSection);
	layout->addWidget(local);

	auto *look = new DockSection(text("Dock.Section.CaptionLook"), QStringLiteral("captionLookSection"));
	captionLook = new CaptionLookPanel(settings, sources);
	captionLook->setObjectName(QStringLiteral("captionLookPanel"));
	look->body()->addWidget(captionLook);
	layout->addWidget(look);

	auto *levels = new DockSection(text("Dock.Section.Levels"), QStringLiteral("levelsSection"));
	auto *levelsPanel = new LevelsPanel(settings);
	levelsPanel->setObjectName(QStringLiteral("levelsPanel"));
	levels->body()->addWidget(levelsPanel);
	layout->addWidget(levels);

	// The caption outputs beside the scene, and whatever else leaves the dock's own scene.
	auto *outputsSection = new DockSection(text("Dock.Section.Outputs"), QStringLiteral("outputsSection"));
	outputs = new OutputsPanel(settings);
	outputs->setObjectName(QStringLiteral("outputsPanel"));
	outputsSection->body()->addWidget(outputs);
	layout->addWidget(outputsSection);

	auto *usage = new DockSection(text("Dock.Status.Title"), QStringLiteral("usageSection"));
	buildStatusRows(usage->body());
	layout->addWidget(usage);
	layout->addStretch();

	// A combo box as wide as its longest item would widen the dock past a
	// narrow one; it shows what fits, and its list shows each item whole.
	for (QComboBox *combo : container->findChildren<QComboBox *>()) {
		combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
		combo->setMinimumContentsLength(kComboMinimumCharacters);
	}

	scroll->setWidget(container);
	// The session line (state, clock, Start and Stop) stays in view above the
	// groups, however far a small screen scrolls them.
	auto *frame = new QWidget;
	auto *frameLayout = new QVBoxLayout(frame);
	frameLayout->setContentsMargins(0, 0, 0, 0);
	frameLayout->setSpacing(0);
	frameLayout->addWidget(sessionPanel);
	frameLayout->addWidget(scroll, 1);
	setWidget(frame);
	nameWidgets();
}

void PluginDock::nameWidgets()
{
	// Named after their members, so that the host's themes and the tests can address them.
	const std::pair<QObject *, const char *> named[] = {
		{sessionPanel, "sessionPanel"},
		{startButton, "startButton"},
		{stopButton, "stopButton"},
		{statusDot, "statusDot"},
		{statusLabel, "statusLabel"},
		{sessionClockLabel, "sessionClockLabel"},
		{dubNoticeLabel, "dubNoticeLabel"},
		{dubToStreamButton, "dubToStreamButton"},
		{transcriptView, "transcriptView"},
		{captionMinutesLabel, "captionMinutesLabel"},
		{dubbedMinutesLabel, "dubbedMinutesLabel"},
	};
	for (const auto &[object, name] : named)
		object->setObjectName(QLatin1String(name));
}

QWidget *PluginDock::buildSessionPanel()
{
	sessionPanel = new QWidget;
	auto *layout = new QVBoxLayout(sessionPanel);
	// The groups' margins, as the groups below have them.
	layout->setContentsMargins(8, 8, 8, 2);

	auto *buttons = new QHBoxLayout;
	startButton = new QPushButton(text("Dock.Auth.StartTranslating"));
	startButton->setCursor(Qt::PointingHandCursor);
	connect(startButton, &QPushButton::clicked, this, &PluginDock::onStartClicked);
	stopButton = new QPushButton(text("Dock.Auth.StopTranslating"));
	stopButton->setCursor(Qt::PointingHandCursor);
	connect(stopButton, &QPushButton::clicked, this, &PluginDock::onStopClicked);
	buttons->addWidget(startButton);
	buttons->addWidget(stopButton);
	layout->addLayout(buttons);

	auto *status = new QHBoxLayout;
	statusDot = new QLabel(QStringLiteral("\u25CF"));
	statusDot->setStyleSheet(QLatin1String(kDotGray));
	statusDot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
	statusLabel = new QLabel(text("Status.Disconnected"));
	statusLabel->setTextFormat(Qt::RichText);
	statusLabel->setWordWrap(true);
	sessionClockLabel = new QLabel(QLatin1String(kZeroClock));
	sessionClockLabel->setStyleSheet(QStringLiteral("color: gray;"));
	sessionClockLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
	status->addWidget(statusDot);
	status->addWidget(statusLabel, 1);
	status->addWidget(sessionClockLabel);
	layout->addLayout(status);
	buildDubNoticeRow(layout);

	sessionPanel->hide();
	return sessionPanel;
}

// Dubbing on with no track carrying a dub: the viewers would hear only the
// original. Said where the streamer starts the session, with the fix a click away.
void PluginDock::buildDubNoticeRow(QVBoxLayout *layout)
{
	dubNoticeLabel = new QLabel;
	dubNoticeLabel->setWordWrap(true);
	dubNoticeLabel->setStyleSheet(QStringLiteral("color: orange;"));
	layout->addWidget(dubNoticeLabel);
	dubToStreamButton = new QPushButton;
	dubToStreamButton->setCursor(Qt::PointingHandCursor);
	connect(dubToStreamButton, &QPushButton::clicked, this, [this] {
		const QStringList dubbed = unheardDubs();
		if (!dubbed.isEmpty())
			settings->setStreamAudioLanguage(dubbed.first());
	});
	layout->addWidget(dubToStreamButton);
	connect(settings, &Settings::languagesChanged, this, &PluginDock::refreshDubNotice);
	connect(settings, &Settings::audioRoutingChanged, this, &PluginDock::refreshDubNotice);
	refreshDubNotice();
}

QStringList PluginDock::unheardDubs() const
{
	if (!settings->streamAudioLanguage().isEmpty() || settings->dubRecordingTracks())
		return {};
	QStringList dubbed = settings->dubbingLanguages();
	dubbed.removeAll(settings->sourceLanguage());
	return dubbed;
}

void PluginDock::refreshDubNotice()
{
	const QStringList dubbed = unheardDubs();
	dubNoticeLabel->setVisible(!dubbed.isEmpty());
	dubToStreamButton->setVisible(!dubbed.isEmpty());
	if (dubbed.isEmpty())
		return;
	dubNoticeLabel->setText(text("Dock.Settings.StreamAudio.NoTrack"));
	dubToStreamButton->setText(
		text("Dock.Settings.StreamAudio.UseDub").arg(LanguageNames::inSentence(dubbed.first())));
}

QWidget *PluginDock::buildTranscriptWidget()
{
	auto *block = new QWidget;
	auto *layout = new QVBoxLayout(block);
	layout->setContentsMargins(0, 0, 0, 0);
	auto *caption = new QLabel(text("Dock.Status.Transcript"));
	caption->setStyleSheet(QStringLiteral("font-size: 11px; color: gray;"));
	layout->addWidget(caption);

	transcriptView = new QPlainTextEdit;
	transcriptView->setReadOnly(true);
	// Past this many lines the view drops the oldest ones by itself, so a long session does not
	// grow the document without end.
	transcriptView->setMaximumBlockCount(kTranscriptLinesKept);
	transcriptView->setMinimumWidth(180);
	transcriptView->setStyleSheet(
		QStringLiteral("background: transparent; border: 1px solid #333; font-size: 12px;"));
	transcriptView->setPlaceholderText(text("Dock.Status.TranscriptPlaceholder"));
	// A few lines in view, the newest at the bottom, whatever the theme's font.
	transcriptView->ensurePolished();
	// The font is read only after polishing, when the style sheet and theme have been applied;
	// earlier it could give the wrong height. With a line spacing of 15 and a frame width of 1,
	// the height is 4 * 15 + 2 * (1 + 4) = 70 pixels.
	const QFontMetrics metrics(transcriptView->font());
	transcriptView->setFixedHeight(kTranscriptLinesShown * metrics.lineSpacing() +
				       2 * (transcriptView->frameWidth() + kTranscriptPadding));
	layout->addWidget(transcriptView);
	return block;
}

void PluginDock::buildStatusRows(QVBoxLayout *layout)
{
	// One row each, so that the pair never makes the panel wider than its dock.
	auto minutesRow = [layout](const char *key) {
		auto *row = new QHBoxLayout;
		row->addWidget(new QLabel(text(key)));
		// The dash stands until a value is set. The label is returned so that the limit handlers
		// can replace its text later.
		auto *value = new QLabel(QStringLiteral("\u2014"));
		row->addWidget(value);
		row->addStretch();
		layout->addLayout(row);
		return value;
	};
	captionMinutesLabel = minutesRow("Dock.Status.CaptionMins");
	dubbedMinutesLabel = minutesRow("Dock.Status.DubbedMins");
}

void PluginDock::updateStatusIndicator(WsState state)
{
	struct Look {
		const char *dot;
		const char *textKey;
		bool startEnabled;
		bool stopEnabled;
	};
	Look look;
	switch (state) {
	case WsState::Disconnected:
		look = {kDotGray, "Status.Disconnected", true, false};
		break;
	case WsState::Connecting:
	case WsState::Authenticating:
		look = {kDotOrange, "Status.Connecting", false, true};
		break;
	case WsState::Connected:
		look = {kDotGreen, "Status.Connected", false, true};
		break;
	case WsState::Reconnecting:
		look = {kDotOrange, "Status.Reconnecting", true, true};
		break;
	case WsState::Disconnecting:
		look = {kDotGray, "Status.Disconnecting", false, false};
		break;
	default:
		return;
	}

	// A session that dropped is reconnecting until it is connected again or stopped.
	if (state == WsState::Connected || state == WsState::Disconnected)
		reconnectAttempt = 0;
	const bool reconnecting = reconnectAttempt > 0 && state != WsState::Disconnecting;
	statusDot->setStyleSheet(QLatin1String(reconnecting ? kDotOrange : look.dot));
	statusLabel->setText(reconnecting ? text("Status.ReconnectingAttempt").arg(reconnectAttempt)
					  : text(look.textKey));
	startButton->setEnabled(look.startEnabled);
	startButton->setStyleSheet(QLatin1String(look.startEnabled ? DockTexts::kGreenButton : DockTexts::kGreyButton));
	stopButton->setEnabled(look.stopEnabled);
	stopButton->setStyleSheet(QLatin1String(look.stopEnabled ? DockTexts::kRedButton : DockTexts::kGreyButton));
	captionLook->setOnAir(state != WsState::Disconnected);

	if (state == WsState::Disconnected) {
		sessionTimer->stop();
		sessionSeconds = 0;
		if (sessionClockLabel)
			sessionClockLabel->setText(QLatin1String(kZeroClock));
	} else if (state == WsState::Connected) {
		sessionTimer->start();
	} else if (state == WsState::Disconnecting) {
		sessionTimer->stop();
	}
}

DockSection *PluginDock::buildLocalSection()
{
	localSection = new DockSection(text("Dock.Section.Local"), QStringLiteral("localSection"));
	localPanel = new LocalServicePanel(settings);
	localPanel->setObjectName(QStringLiteral("localServicePanel"));
	localPanel->followSessionStart(plugin->localService(), [this] { plugin->stopSession(); });
	localSection->body()->addWidget(localPanel);
	return localSection;
}

void PluginDock::applyService()
{
	localSection->setVisible(settings->usesLocalService());
	setAuthenticated(!plugin->account().apiKey().isEmpty());
	languages->followService();
}

// The credential store answers after start-up: its key signs the user in then.
void PluginDock::onApiKeyLoaded()
{
	setAuthenticated(!plugin->account().apiKey().isEmpty());
}

void PluginDock::setAuthenticated(bool authenticated)
{
	// On this computer a session needs no account: its panel shows without one.
	const bool sessionShown = authenticated || settings->usesLocalService();
	account->showSignedIn(authenticated, !sessionShown);
	sessionPanel->setVisible(sessionShown);
	if (sessionShown)
		updateStatusIndicator(plugin->wsState());
}

void PluginDock::showStatusMessage(const QString &html)
{
	statusLabel->setText(html);
	account->showMessage(html);
}

void PluginDock::onSessionTick()
{
	// The session's length is a count of ticks, not a difference between two times, so stopping
	// the timer is enough to hold the clock.
	++sessionSeconds;
	if (sessionClockLabel)
		sessionClockLabel->setText(clockText(sessionSeconds));
}

void PluginDock::onWsStateChanged(WsState state)
{
	updateStatusIndicator(state);
}

// Changes nothing on screen itself: the buttons and the clock follow once the controller reports a
// new state through onWsStateChanged().
void PluginDock::onStartClicked()
{
	kPluginLog.info("Start Translating clicked");
	plugin->startSession();
}

void PluginDock::onStopClicked()
{
	plugin->stopSession();
}

// The recogniser refines the utterance in progress until it is final: the
// last line follows it, and a final text closes the line, so the next
// utterance starts a new one below.
void PluginDock::onTranscriptUpdated(const QString &text)
{
	if (!transcriptView)
		return;
	QTextCursor cursor(transcriptView->document());
	// Selecting from the end back to the start of the last block makes insertText() replace that
	// line. Updates "Hel" and "Hello" thus leave one line, "Hello". Only the last block is
	// replaced, so an update is expected to hold no line break.
	if (transcriptLineOpen) {
		cursor.movePosition(QTextCursor::End);
		cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
		cursor.insertText(text);
	} else {
		if (!transcriptView->document()->isEmpty())
			transcriptView->appendPlainText(text);
		else
			transcriptView->setPlainText(text);
		transcriptLineOpen = true;
	}
	// Each update scrolls to the newest line, even if the user had scrolled up.
	transcriptView->verticalScrollBar()->setValue(transcriptView->verticalScrollBar()->maximum());
}

// The final text is written while the line is still open, so it replaces the provisional one;
// closing first would add it as a second line. A final text with no update before it opens a line
// and closes it at once.
void PluginDock::onTranscriptFinished(const QString &text)
{
	onTranscriptUpdated(text);
	transcriptLineOpen = false;
}

void PluginDock::onLimitWarning(const QString &feature, int minutesRemaining)
{
	// The label keeps Qt's default text format, which recognises the tag and renders it, so 5
	// appears as an orange "5 min".
	const QString html = QStringLiteral("<span style='color:orange'>%1 min</span>").arg(minutesRemaining);
	if (feature == kFeatureDubbed)
		dubbedMinutesLabel->setText(html);
	else if (feature == kFeatureCaptions)
		captionMinutesLabel->setText(html);
}

void PluginDock::onLimitReached(const QString &feature)
{
	const QString html = QStringLiteral("<span style='color:red'>Limit reached</span>");
	if (feature == kFeatureDubbed)
		dubbedMinutesLabel->setText(html);
	else if (feature == kFeatureCaptions)
		captionMinutesLabel->setText(html);
}

// Whoever reports an error has logged it; the dock only shows it. A drop's
// reason gives way to the reconnection's attempt as soon as that begins.
void PluginDock::onErrorOccurred(const QString &msg)
{
	showError(msg);
}

void PluginDock::onNoticeOccurred(const QString &msg)
{
	// Cut first, escaped second: the limit then counts characters as the user sees them, and the
	// cut cannot split an entity such as "&lt;" in two.
	showStatusMessage(msg.left(kErrorLength).toHtmlEscaped());
}

void PluginDock::showError(const QString &message)
{
	if (!statusLabel)
		return;
	statusLabel->setWordWrap(true);
	// The message is escaped before red() wraps it; the other way round, the span itself would
	// appear as text.
	showStatusMessage(DockTexts::red(DockTexts::escapedPrefix(message, kErrorLength)));
}

void PluginDock::closeEvent(QCloseEvent *event)
{
	// The widget and its state survive; the host's docks menu shows it again.
	event->ignore();
	// Ignoring the event stops Qt from closing the dock, so it has to be hidden explicitly.
	setVisible(false);
}

void PluginDock::showEvent(QShowEvent *event)
{
	QDockWidget::showEvent(event);
	audioSource->refresh();
	outputs->refreshStreamDelayNote();
}
