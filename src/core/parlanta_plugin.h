// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <obs.h>

#include "audio/audio_fan_out.h"
#include "captions/stream_caption_sender.h"
#include "common/language_target.h"
#include "core/api_key_store.h"
#include "core/settings.h"
#include "session/ws_state.h"

class CaptionManager;
class QThread;
class StreamAudioRouter;
class TranscriptWriter;
class WSClient;

// The controller: one per process, created by the module's load function and
// reached through instance(). It owns the session client and its thread, the
// audio fan-out, the caption manager and the settings, and runs on the host's
// user-interface thread.
class ParlantaPlugin : public QObject {
	Q_OBJECT

public:
	// The session client's thread, by this name in the system's thread list.
	static constexpr const char *kClientThreadName = "PA-WebSocket";

	static ParlantaPlugin *instance();

	// Public so that tests can make controllers of their own; the module uses instance().
	ParlantaPlugin();
	~ParlantaPlugin() override;

	void initialize();
	void shutdown();
	bool isInitialized() const { return initialized; }
	bool isShuttingDown() const { return shuttingDown.load(); }

	// The user's settings; the dock reads and changes them there.
	Settings &settings() { return settings_; }
	// Reads the settings' file and starts reading the key from the credential
	// store; initialize() calls it.
	void loadConfig();

	// The key is kept in the credential store; the dock sets it after a
	// sign-in or a pasted key, and clears it on sign-out.
	QString apiKey() const { return apiKey_; }
	// The key's entry in the credential store, for the dock to follow a denial and retry it.
	ApiKeyStore *apiKeyStore() { return &keyStore; }
	void setApiKey(const QString &key);

	// Language names from the catalogue, and the account's limit on target languages.
	QString displayNameForCode(const QString &code) const;
	int maxTargetLanguages() const { return maxTargetLanguages_; }
	void setMaxTargetLanguages(int n);
	void resetMaxTargetLanguages();

	// Session control and audio capture.
	void startSession();
	void stopSession();
	WsState wsState() const;
	// Stops the capture on the chosen source; choosing a source starts it again.
	void detachAudioCapture();
	WSClient *client() const { return wsClient; }
	// The capture and the dubbed outputs; for inspection on the user-interface thread.
	AudioFanOut &audio() { return fanOut; }

	// Caption output routing.
	void updateCaptionSources();
	void previewCaptionText(const QString &text);
	CaptionManager *captions() const { return captionManager; }
	// False where the host has no browser source and the captions are drawn
	// by the plug-in's own caption source.
	bool browserSourceAvailable() const;

	// The dock panel lives above the controller: the module entry says how to
	// make one and hand it to the host, and how to take it out again. Without
	// hooks (in most tests) there is no dock.
	struct DockHooks {
		std::function<QWidget *(ParlantaPlugin *)> create;
		std::function<void(QWidget *)> remove;
	};
	static void setDockHooks(DockHooks hooks);
	// The dock panel, from initialize() until shutdown() hands it back to the host.
	QWidget *dockWidget() const { return dock; }

	// Closed captions and transcript files.
	// Where closed captions go: the front end's streaming and recording
	// outputs, unless a test gives others.
	void setClosedCaptionOutputs(StreamCaptionSender::OutputList outputs);
	// The folder the next session's files go to.
	QString transcriptFolderInUse() const;
	TranscriptWriter *transcripts() const { return transcriptWriter; }

signals:
	void wsStateChanged(WsState state);
	void transcriptUpdated(const QString &text);
	void limitWarning(const QString &feature, int minutesRemaining);
	void limitReached(const QString &feature);
	void errorOccurred(const QString &msg);
	void maxTargetLanguagesChanged(int maxLangs);
	// The key read from the credential store after start-up replaced the one in memory.
	void apiKeyLoaded();

public slots:
	void onClipStarted(const QString &language, int clipId);
	void onClipEnded(const QString &language, int clipId);
	void onAuthSucceeded(const QJsonObject &voiceProfile, const QJsonObject &limits, int maxTargetLanguages);
	void onTtsAudioReady(const QString &language, int clipId, const QByteArray &pcmData, int sourceSampleRate);
	void onCaptionUpdated(const QString &language, const QString &text, double durationSec, int clipId);
	void onCaptionCleared(const QString &language);
	void onWsStateChanged(WsState state);
	void onWsError(const QString &msg);
	void onTranscriptInterim(const QString &text);
	void onTranscriptFinal(const QString &text, const QJsonObject &translations);
	// From the host's front end: the session's files begin anew, timed from the recording's start.
	void onRecordingStarted();
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	static DockHooks &dockHooks();
	void connectClientSignals();
	void connectKeyStore();
	void connectSettings();
	void onStoredKeyRead(const QString &key);
	void onKeyReady();
	void maybeAutoConnect();
	void stopClientThread();
	void attachAudioCapture();
	// Dubbed output routing: one output per dubbing language other than the spoken one.
	void updateDubbedSources();
	void sendConfigIfConnected();
	void applyDubbedLevels();
	void connectCaptionReports();
	void beginTranscripts();
	void endTranscripts();
	bool closedCaptionsFromTranscript() const;

	// Threads: every member is the user-interface thread's. The host's audio
	// thread runs only inside the fan-out, which says how in its header;
	// wsClient is its uplink from initialize() until shutdown() has stopped
	// the capture.
	AudioFanOut fanOut;
	WSClient *wsClient = nullptr;
	QThread *wsThread = nullptr;
	CaptionManager *captionManager = nullptr;
	QPointer<QWidget> dock;
	StreamCaptionSender closedCaptions;
	TranscriptWriter *transcriptWriter = nullptr; // while a session runs with transcript files on
	// Which audio tracks the captured source and the dubs are on; from initialize() until shutdown().
	std::unique_ptr<StreamAudioRouter> audioRouter;

	Settings settings_;
	// The source the capture was attached to, named when it is detached.
	QString capturedSource;
	QString apiKey_;
	ApiKeyStore keyStore;
	bool keyChangedByUser = false;
	bool awaitingKey = false;
	bool autoConnectPending = false;
	int32_t maxTargetLanguages_ = 0;
	std::atomic<bool> shuttingDown{false};
	bool initialized = false;
};
