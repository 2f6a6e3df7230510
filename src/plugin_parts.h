// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <memory>

#include <QObject>

#include <obs-frontend-api.h>

#include "audio/audio_fan_out.h"
#include "captions/stream_caption_sender.h"
#include "captions/word_filter.h"
#include "core/account.h"
#include "core/host_sources.h"
#include "core/parlanta_plugin.h"
#include "core/settings.h"

class CaptionManager;
class LocalService;
class QThread;
class SessionHotkeys;
class SessionTranscripts;
class StreamAudioRouter;
class TranscriptWriter;
class WSClient;

// The composition root: builds every part of the plug-in when the host has
// finished loading, wires each report straight from where it starts to who
// uses it, and takes the parts down in reverse when the host exits. No part
// builds another. The module's entry holds one; a test makes its own.
//
// The settings, the account, the word filter, the audio fan-out, the closed
// captions and the session control live as long as this object; the session
// client and its thread, the local service, the caption manager, the host's
// sources, the audio router, the transcripts and the hotkeys from
// initialize() until shutdown().
//
// Threads: every member is the user-interface thread's. The host's audio
// thread runs only inside the fan-out, which says how in its header; the
// client lives on its own thread, and is the fan-out's uplink from
// initialize() until shutdown() has stopped the capture.
class PluginParts : public QObject {
	Q_OBJECT

public:
	// The session client's thread, by this name in the system's thread list.
	static constexpr const char *kClientThreadName = "PA-WebSocket";

	PluginParts();
	~PluginParts() override;

	void initialize();
	void shutdown();
	bool isInitialized() const { return initialized; }
	bool isShuttingDown() const { return shuttingDown.load(); }
	// From the host's front end: a recording that starts begins the session's
	// files anew; when another scene goes on the program (also in studio
	// mode) or another scene collection is loaded, the outputs follow into
	// the program scene; another profile brings its hotkey bindings.
	void onFrontendEvent(enum obs_frontend_event event);

	Settings &settings() { return settings_; }
	Account &account() { return account_; }
	ParlantaPlugin &session() { return session_; }
	AudioFanOut &audio() { return fanOut; }
	// The parts that exist only from initialize() until shutdown(); none outside.
	WSClient *client() const { return wsClient; }
	LocalService *localService() const { return localService_.get(); }
	CaptionManager *captions() const { return captionManager; }
	HostSources *sources() const { return hostSources.get(); }
	SessionHotkeys *hotkeys() const { return sessionHotkeys.get(); }
	// The transcript files being written, none between sessions.
	TranscriptWriter *transcripts() const;
	// Where closed captions go: the front end's streaming and recording
	// outputs, unless a test gives others.
	void setClosedCaptionOutputs(StreamCaptionSender::OutputList outputs);

private:
	void startClient();
	void startCaptions();
	void startOutputs();
	void connectClientReports();
	void connectCaptionReports();
	void connectSettings();
	void applyWordFilter();
	void onTranscriptInterim(const QString &text);
	void onTranscriptFinal(const QString &text);
	void stopClientThread();
	bool closedCaptionsFromTranscript() const;

	// In the order they are made; shutdown() takes them down in reverse.
	Settings settings_;
	Account account_{settings_};
	// The streamer's filtered words, applied where the service's texts come in,
	// so that every caption output, the dock and the files get the filtered text.
	WordFilter wordFilter;
	AudioFanOut fanOut;
	StreamCaptionSender closedCaptions{StreamCaptionSender::frontendOutputs, this};
	ParlantaPlugin session_{settings_, account_, fanOut, wordFilter};
	QThread *wsThread = nullptr;
	WSClient *wsClient = nullptr;
	std::unique_ptr<LocalService> localService_;
	CaptionManager *captionManager = nullptr;
	std::unique_ptr<HostSources> hostSources;
	std::unique_ptr<SessionTranscripts> sessionTranscripts;
	// Which audio tracks the captured source and the dubs are on.
	std::unique_ptr<StreamAudioRouter> audioRouter;
	std::unique_ptr<SessionHotkeys> sessionHotkeys;
	std::atomic<bool> shuttingDown{false};
	bool initialized = false;
};
