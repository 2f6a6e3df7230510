// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include <QColor>
#include <QFont>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <obs.h>

#include "captions/stream_caption_sender.h"
#include "common/language_target.h"
#include "core/api_key_store.h"
#include "core/settings.h"
#include "session/ws_state.h"

class AudioCapture;
class CaptionManager;
class DubbedSource;
class QThread;
class TranscriptWriter;
class WSClient;

// The controller: one per process, created by the module's load function and
// reached through instance(). It owns the session client and its thread, the
// caption manager and the settings, and runs on the host's user-interface thread.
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

	// Settings and their file.
	QString configFilePath() const;
	void loadConfig();
	void saveConfig();

	QString apiKey() const { return apiKey_; }
	// The key's entry in the credential store, for the dock to follow a denial and retry it.
	ApiKeyStore *apiKeyStore() { return &keyStore; }
	QString audioSource() const { return settings.audioSource; }
	QString sourceLanguage() const { return settings.sourceLanguage; }
	QMap<QString, LanguageTarget> languageTargets() const { return settings.languageTargets; }
	QString captionMode() const { return settings.captionMode; }
	QString captionAlignment() const { return settings.captionAlignment; }
	QColor captionTextColor() const { return settings.captionTextColor; }
	QColor captionBgColor() const { return settings.captionBgColor; }
	int captionOpacity() const { return settings.captionOpacity; }
	QFont captionFont() const { return settings.captionFont; }
	float duckingLevel() const { return settings.duckingLevel; }
	float ttsVolume() const { return settings.ttsVolume; }
	bool muteOriginal() const { return settings.muteOriginal; }
	bool autoConnect() const { return settings.autoConnect; }
	QString streamCaptionLanguage() const { return settings.streamCaptionLanguage; }
	bool transcriptFiles() const { return settings.transcriptFiles; }
	QString transcriptFolder() const { return settings.transcriptFolder; }

	void setApiKey(const QString &key);
	void setAudioSource(const QString &name);
	void setSourceLanguage(const QString &code);
	void setLanguageTargets(const QMap<QString, LanguageTarget> &targets);
	void setCaptionMode(const QString &mode);
	void setCaptionAlignment(const QString &alignment);
	void setCaptionTextColor(const QColor &color);
	void setCaptionBgColor(const QColor &color);
	void setCaptionOpacity(int opacity);
	void setCaptionFont(const QFont &font);
	void setDuckingLevel(float level);
	void setTtsVolume(float volume);
	void setMuteOriginal(bool mute);
	// Take effect with the next caption; the files with the next session.
	void setStreamCaptionLanguage(const QString &code);
	void setTranscriptFiles(bool enabled);
	void setTranscriptFolder(const QString &folder);

	// Language lists derived from the targets, in ascending code order.
	QStringList targetLanguageCodes() const;
	QStringList captionLanguages() const;
	QStringList dubbingLanguages() const;
	QJsonArray buildTargetLanguagesJson() const;
	QString displayNameForCode(const QString &code) const;
	int maxTargetLanguages() const { return maxTargetLanguages_; }
	void setMaxTargetLanguages(int n);
	void resetMaxTargetLanguages();

	// Session control and audio capture.
	void startSession();
	void stopSession();
	WsState wsState() const;
	void attachAudioCapture();
	void detachAudioCapture();
	WSClient *client() const { return wsClient; }

	static void audioCaptureCallback(void *param, obs_source_t *source, const audio_data *audio, bool muted);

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

	// Dubbed output routing: one output per dubbing language other than the spoken one.
	void updateDubbedSources();
	QStringList dubbedSourceLanguages() const;
	// The output of a language, or null; for inspection on the user-interface thread.
	DubbedSource *dubbedSource(const QString &language) const;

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
	void onCaptionShown(const QString &language, const QString &text, int displayMs);
	void onCaptionHidden(const QString &language);
	// From the host's front end: the session's files begin anew, timed from the recording's start.
	void onRecordingStarted();
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	static DockHooks &dockHooks();
	void connectClientSignals();
	void connectKeyStore();
	void onStoredKeyRead(const QString &key);
	void onKeyReady();
	void maybeAutoConnect();
	void stopClientThread();
	void sendConfigIfConnected();
	void createDubbedSource(const QString &code);
	void applyLevels(DubbedSource &output) const;
	void applyDubbedLevels();
	void flushDubbedSources();
	void destroyDubbedSources();
	void connectCaptionReports();
	void beginTranscripts();
	void endTranscripts();
	bool closedCaptionsFromTranscript() const;

	// Threads: the user-interface thread writes every member. The host's audio
	// thread, inside audioCaptureCallback, reads shuttingDown, capture, wsClient
	// and dubbedSources, the last three only while holding dubbedSourcesLock
	// shared, and pushes each captured block into every output.
	// capture is replaced only with no callback of it running (AudioCapture's
	// destructor waits for one in flight); wsClient is set in initialize()
	// before any capture is attached and cleared in shutdown() after the
	// capture is detached; the map of outputs changes only under the lock held
	// exclusively. The user-interface thread
	// hands speech, flushes and levels to the outputs under the lock held
	// shared; each output guards its queue with a mutex of its own, taken after
	// the lock, and posts its clip reports back here as queued calls.
	std::atomic<AudioCapture *> capture{nullptr};
	WSClient *wsClient = nullptr;
	QThread *wsThread = nullptr;
	mutable QReadWriteLock dubbedSourcesLock;
	std::map<QString, std::unique_ptr<DubbedSource>> dubbedSources;
	CaptionManager *captionManager = nullptr;
	QPointer<QWidget> dock;
	StreamCaptionSender closedCaptions;
	TranscriptWriter *transcriptWriter = nullptr; // while a session runs with transcript files on

	Settings settings;
	QString apiKey_;
	ApiKeyStore keyStore;
	bool keyChangedByUser = false;
	bool awaitingKey = false;
	bool autoConnectPending = false;
	int32_t maxTargetLanguages_ = 0;
	std::atomic<bool> shuttingDown{false};
	bool initialized = false;
};
