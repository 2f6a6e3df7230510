// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QDockWidget>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "common/ws_state.h"
#include "core/parlanta_plugin.h"

class AccountPanel;
class AudioSourcePanel;
class CaptionLookPanel;
class DockSection;
class HostSources;
class LanguagesPanel;
class LocalServicePanel;
class OutputsPanel;
class QLabel;
class QPushButton;
class QPlainTextEdit;
class QVBoxLayout;
class QTimer;

// The module's panel in the host's main window: sign-in, settings, session
// start and stop with its status and clock, the live transcript and the
// remaining minutes. Its settings controls show and change the settings model;
// it calls the controller's session operations and follows its signals; it
// never talks to the session client. Everything here runs on the host's user-interface thread. Nothing
// waits: network replies, the browser sign-in and the colour, font and message
// dialogs all report back through signals.
//
// Its content scrolls and is grouped in foldable sections (DockSection), the
// session and its transcript first, so that it fits a laptop's screen beside
// OBS's own docks; the session line (state, clock, Start and Stop) stays
// above them, in view. The sections with state of their own are widgets of
// their own: ServicePanel (the cloud or this computer), AccountPanel
// (sign-in), AudioSourcePanel, LanguagesPanel, LocalServicePanel,
// CaptionLookPanel, LevelsPanel and OutputsPanel; the dock composes them and
// keeps the session line, the transcript and the usage.
//
// Sources by topic: plugin_dock.cpp (frame and sections, status row, clock,
// transcript, usage, the signed-in layout, what the chosen service needs),
// plugin_dock_host.cpp (registration with the host).
class PluginDock : public QDockWidget {
	Q_OBJECT

public:
	static constexpr const char *kDockId = "ParlantaDock";

	// Makes the dock on parts that have started (the session control and the
	// host's sources, for the caption preview) and hands it to the
	// host; it is shown once the event loop runs when it was visible at the
	// last exit, or on a first start, so that a new user finds the panel.
	static PluginDock *openInHost(ParlantaPlugin *plugin, HostSources *sources, bool firstStart);
	// Remembers in the settings whether the dock is visible and takes it out
	// of the host; runs before the controller shuts down, which saves them.
	void closeInHost();

	~PluginDock() override;

	QSize sizeHint() const override;
	// Shows or hides the dock together with the host's frame around it.
	void setVisible(bool visible) override;

protected:
	void closeEvent(QCloseEvent *event) override;
	void showEvent(QShowEvent *event) override;

private:
	PluginDock(ParlantaPlugin *plugin, HostSources *sources, QWidget *parent = nullptr);

	// Hands the dock to the host as dock "ParlantaDock". Shadows QWidget::show():
	// whether the dock is visible is for the host and the controller to say.
	void show();
	// Takes the dock out of the host, which disposes of it; a dock the host
	// never took (there is no host front end in tests) is deleted here.
	void removeFromHost();

	// The controller's reports.
	void onWsStateChanged(WsState state);
	void onTranscriptUpdated(const QString &text);
	void onTranscriptFinished(const QString &text);
	void onLimitWarning(const QString &feature, int minutesRemaining);
	void onLimitReached(const QString &feature);
	void onErrorOccurred(const QString &msg);
	void onNoticeOccurred(const QString &msg);
	void onApiKeyLoaded();
	// The user's.
	void onStartClicked();
	void onStopClicked();

	void buildUi();
	void nameWidgets();
	QWidget *buildTranscriptWidget();
	// The session line, kept above the scrolling groups.
	QWidget *buildSessionPanel();
	void buildDubNoticeRow(QVBoxLayout *layout);
	// The dubbed languages no audio track carries (the stream keeps the
	// original and no dub has a recording track of its own); empty otherwise.
	QStringList unheardDubs() const;
	void refreshDubNotice();
	DockSection *buildLocalSection();
	// Shows what the chosen service needs: no sign-in and its own group on
	// this computer; the languages it serves in the grid.
	void applyService();
	void buildStatusRows(QVBoxLayout *layout);
	void updateStatusIndicator(WsState state);
	void setAuthenticated(bool authenticated);
	void onSessionTick();
	// A status or error message, shown in the status row and, while signed
	// out, in the sign-in panel where the user is looking.
	void showStatusMessage(const QString &html);
	// An error in the status line, as showStatusMessage() shows it; not logged here.
	void showError(const QString &message);

	ParlantaPlugin *plugin = nullptr;
	AccountPanel *account = nullptr;
	CaptionLookPanel *captionLook = nullptr;
	OutputsPanel *outputs = nullptr;
	HostSources *sources = nullptr;
	// The controller's settings: every settings control reads and writes them there.
	Settings *settings = nullptr;
	QWidget *sessionPanel = nullptr;
	QPushButton *startButton = nullptr;
	QPushButton *stopButton = nullptr;
	QLabel *statusDot = nullptr;
	QLabel *statusLabel = nullptr;
	QLabel *sessionClockLabel = nullptr;
	QLabel *dubNoticeLabel = nullptr;
	QPushButton *dubToStreamButton = nullptr;
	AudioSourcePanel *audioSource = nullptr;
	LanguagesPanel *languages = nullptr;
	QPlainTextEdit *transcriptView = nullptr;
	// The transcript's last line is the utterance still being recognised.
	bool transcriptLineOpen = false;
	QLabel *captionMinutesLabel = nullptr;
	QLabel *dubbedMinutesLabel = nullptr;
	QTimer *sessionTimer = nullptr;
	int sessionSeconds = 0;
	// The reconnection attempt under way after a drop; 0 when none is.
	int reconnectAttempt = 0;
	DockSection *localSection = nullptr;
	LocalServicePanel *localPanel = nullptr;
	// The host's frame around the dock once the host has taken it.
	QPointer<QDockWidget> hostFrame;
	bool hosted = false;
};
