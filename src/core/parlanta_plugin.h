// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <obs-frontend-api.h>
#include <obs.h>

#include "audio/audio_fan_out.h"
#include "captions/stream_caption_sender.h"
#include "captions/word_filter.h"
#include "common/language_target.h"
#include "core/account.h"
#include "core/settings.h"
#include "session/ws_state.h"

class CaptionManager;
class LocalService;
class QThread;
class StreamAudioRouter;
class TranscriptWriter;
class WSClient;

// The controller: one per process, created by the module's load function and
// reached through instance(). It owns the session client and its thread, the
// audio fan-out, the caption manager, the settings and the account, and runs
// on the host's user-interface thread. The dock lives above it: the module's
// entry makes it after initialize() and takes it out before shutdown().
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

	// The user's settings and account; the dock reads and changes them there.
	Settings &settings() { return settings_; }
	Account &account() { return account_; }

	// Session control and audio capture.
	void startSession();
	void stopSession();
	WsState wsState() const;
	// Stops the capture on the chosen source; choosing a source starts it again.
	void detachAudioCapture();
	WSClient *client() const { return wsClient; }
	// The local pipeline's child process of a session "On this computer"; from initialize() until shutdown().
	LocalService *localService() const { return localService_; }
	// The capture and the dubbed outputs; for inspection on the user-interface thread.
	AudioFanOut &audio() { return fanOut; }

	// Caption output routing.
	void previewCaptionText(const QString &text);
	CaptionManager *captions() const { return captionManager; }
	// False where the host has no browser source and the captions are drawn
	// by the plug-in's own caption source.
	bool browserSourceAvailable() const;

	// Closed captions and transcript files.
	// Where closed captions go: the front end's streaming and recording
	// outputs, unless a test gives others.
	void setClosedCaptionOutputs(StreamCaptionSender::OutputList outputs);
	TranscriptWriter *transcripts() const { return transcriptWriter; }

signals:
	void wsStateChanged(WsState state);
	// Before wsStateChanged(Reconnecting): the attempt that comes next, from 1.
	void reconnecting(int attempt);
	// The utterance being recognised, refined until transcriptFinished gives its final text.
	void transcriptUpdated(const QString &text);
	void transcriptFinished(const QString &text);
	void limitWarning(const QString &feature, int minutesRemaining);
	void limitReached(const QString &feature);
	// A failure for the user to see, in the user's language where it is the plug-in's own.
	void errorOccurred(const QString &msg);
	// Something for the user to see that is no failure (a failure is over).
	void noticeOccurred(const QString &msg);

public slots:
	// From the host's front end: a recording that starts begins the session's
	// files anew, timed from its start; when another scene goes on the
	// program (also in studio mode) or another scene collection is loaded,
	// the caption and dubbed sources follow into the program scene and a
	// captured source the host removed is looked up again by name.
	void onFrontendEvent(enum obs_frontend_event event);

	// The client's reports that the controller itself acts on; the rest go
	// straight to their users (connectClientSignals, connectCaptionSources).
private slots:
	void onAuthSucceeded(const QJsonObject &voiceProfile, const QJsonObject &limits, int maxTargetLanguages);
	void onWsStateChanged(WsState state);
	void onWsError(const QString &msg);
	void onServiceStoppedReading(int seconds);
	void onTranscriptFinal(const QString &text, const QJsonObject &translations);
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	void onRecordingStarted();
	void onProgramSceneChanged();
	// A switch of scene collection, and the host's quitting: the collection's
	// sources are given back at its cleanup and made anew once another has loaded.
	void releaseCollectionSources();
	void remakeCollectionSources();
	void updateCaptionSources();
	void connectClientSignals();
	// Reads the settings' file and starts reading the key from the credential store.
	void loadConfig();
	void connectKeyStore();
	void connectSettings();
	void onKeyReady();
	void maybeAutoConnect();
	void stopClientThread();
	void attachAudioCapture();
	// Dubbed output routing: one output per dubbing language other than the spoken one.
	void updateDubbedSources();
	void sendConfigIfConnected();
	void applyDubbedLevels();
	void connectCaptionSources();
	void placeOutputsInProgramScene();
	void connectCaptionReports();
	void beginTranscripts();
	void endTranscripts();
	bool closedCaptionsFromTranscript() const;
	// A session "On this computer": the local service is started, and the
	// client connects to it once it listens (parlanta_plugin_local.cpp).
	void createLocalService();
	void startLocalSession();
	void stopLocalSession();
	void connectToLocalService(const QString &url, const QString &key);
	void onLocalServiceReady(const QString &url, const QString &key);
	void onLocalServiceFailed(const QString &reason);
	void followLocalSessionState(WsState state);
	void applyWordFilter();
	void onTranscriptInterim(const QString &text);

	// Threads: every member is the user-interface thread's. The host's audio
	// thread runs only inside the fan-out, which says how in its header;
	// wsClient is its uplink from initialize() until shutdown() has stopped
	// the capture.
	AudioFanOut fanOut;
	WSClient *wsClient = nullptr;
	QThread *wsThread = nullptr;
	CaptionManager *captionManager = nullptr;
	StreamCaptionSender closedCaptions{StreamCaptionSender::frontendOutputs, this};
	// The streamer's filtered words, applied where the service's texts come in,
	// so that every caption output, the dock and the files get the filtered text.
	WordFilter wordFilter;
	TranscriptWriter *transcriptWriter = nullptr; // while a session runs with transcript files on
	// Which audio tracks the captured source and the dubs are on; from initialize() until shutdown().
	std::unique_ptr<StreamAudioRouter> audioRouter;

	Settings settings_;
	Account account_{settings_};
	// The source the capture was attached to, named when it is detached.
	QString capturedSource;
	LocalService *localService_ = nullptr;
	// A session on this computer was asked for and not stopped since.
	bool localSessionWanted = false;
	// The client was pointed at the local service, at this address, in this session.
	QString localClientUrl;
	QString localServiceKey;
	// From the host's cleanup of a scene collection until the next one has loaded.
	bool collectionCleared = false;
	bool awaitingKey = false;
	bool autoConnectPending = false;
	std::atomic<bool> shuttingDown{false};
	bool initialized = false;
};
