#pragma once

#include <atomic>
#include <cstdint>

#include <QColor>
#include <QFont>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QReadWriteLock>
#include <QString>
#include <QStringList>

#include <obs.h>

#include "common/language_target.h"
#include "session/ws_state.h"

class CaptionManager;
class CredentialStore;
class QThread;
class WSClient;

// The controller: one per process, created by the module's load function and
// reached through instance(). It owns the session client and its thread, the
// caption manager and the settings, and runs on the host's user-interface thread.
class ParlantaPlugin : public QObject {
	Q_OBJECT

public:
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
	QString audioSource() const { return audioSource_; }
	QString sourceLanguage() const { return sourceLanguage_; }
	QMap<QString, LanguageTarget> languageTargets() const { return languageTargets_; }
	QString captionMode() const { return captionMode_; }
	QString captionAlignment() const { return captionAlignment_; }
	QColor captionTextColor() const { return captionTextColor_; }
	QColor captionBgColor() const { return captionBgColor_; }
	int captionOpacity() const { return captionOpacity_; }
	QFont captionFont() const { return captionFont_; }
	float duckingLevel() const { return duckingLevel_; }
	float ttsVolume() const { return ttsVolume_; }
	bool muteOriginal() const { return muteOriginal_; }
	bool autoConnect() const { return autoConnect_; }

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

signals:
	void wsStateChanged(WsState state);
	void transcriptUpdated(const QString &text);
	void limitWarning(const QString &feature, int minutesRemaining);
	void limitReached(const QString &feature);
	void errorOccurred(const QString &msg);
	void maxTargetLanguagesChanged(int maxLangs);

public slots:
	void onClipStarted(const QString &language, int clipId);
	void onClipEnded(const QString &language, int clipId);
	void onAuthSucceeded(const QJsonObject &voiceProfile, const QJsonObject &limits, int maxTargetLanguages);
	void onCaptionUpdated(const QString &language, const QString &text, double durationSec, int clipId);
	void onCaptionCleared(const QString &language);
	void onWsStateChanged(WsState state);
	void onWsError(const QString &msg);
	void onTranscriptInterim(const QString &text);
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	void connectClientSignals();
	void stopClientThread();
	CredentialStore *store();
	void storeApiKey();
	void warnIfStoreUnavailable();
	void readConfigObject(const QJsonObject &root);
	QJsonObject buildConfigObject() const;
	void sendConfigIfConnected();

	uint32_t captureSampleRate = 48000;
	uint32_t captureChannels = 2;
	float resampleCarry[2] = {0.0f, 0.0f};
	int32_t resampleCarryCount = 0;
	obs_weak_source_t *captureSource = nullptr;
	WSClient *wsClient = nullptr;
	QThread *wsThread = nullptr;
	mutable QReadWriteLock dubbedSourcesLock;
	CaptionManager *captionManager = nullptr;

	QString apiKey_;
	QString audioSource_;
	QString sourceLanguage_ = QStringLiteral("en");
	QMap<QString, LanguageTarget> languageTargets_;
	QString captionMode_ = QStringLiteral("translated");
	QString captionAlignment_ = QStringLiteral("center");
	QColor captionTextColor_ = Qt::white;
	QColor captionBgColor_ = Qt::transparent;
	int32_t captionOpacity_ = 100;
	QFont captionFont_;
	float duckingLevel_ = 0.2f;
	float ttsVolume_ = 1.0f;
	bool muteOriginal_ = false;
	int32_t maxTargetLanguages_ = 0;
	bool autoConnect_ = false;
	bool dockVisible_ = false;
	std::atomic<bool> shuttingDown{false};
	bool initialized = false;

	// The credential store's entry as last confirmed, so that an unchanged key
	// is never written again; and a key still held by an older file, which stays
	// in the file until the store has confirmed it.
	CredentialStore *credentialStore = nullptr;
	QString storedApiKey;
	bool storeKnown = false;
	bool storeWarned = false;
	QString legacyFileApiKey;
};
