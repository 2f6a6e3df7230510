// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "common/ws_state.h"
#include "core/account.h"
#include "core/settings.h"

class AudioFanOut;
class LocalService;
class WSClient;
class WordFilter;

// Session control on the host's user-interface thread: starts and stops the
// session on behalf of the dock and the hotkeys (with the cloud service, or
// "On this computer" with the local service it starts), starts it at once
// when the user asked for that and what it needs is there, and tells the dock
// how the session goes. It builds nothing: the plug-in's parts
// (src/plugin_parts.h) give it the settings, the account, the audio fan-out,
// the word filter and, while they run, the session client and the local
// service.
class ParlantaPlugin : public QObject {
	Q_OBJECT

public:
	ParlantaPlugin(Settings &settings, Account &account, AudioFanOut &audio, const WordFilter &wordFilter,
		       QObject *parent = nullptr);

	// The client and the local service from the parts' start until their
	// shutdown, none before and after (nothing starts then). A new client
	// begins the wait for the stored key, after which the start-up summary
	// and auto-connect follow.
	void attach(WSClient *client, LocalService *localService);

	// From any thread: the host's hotkeys (and obs-websocket's requests for
	// them) call from one of their own; the work is the user-interface thread's.
	void startSession();
	void stopSession();
	WsState wsState() const;
	// The local pipeline's child process for sessions "On this computer"; while attached.
	LocalService *localService() const { return localService_; }

	// The user's settings and account; the dock reads and changes them there.
	Settings &settings() const { return settings_; }
	Account &account() const { return account_; }

signals:
	void wsStateChanged(WsState state);
	// Before wsStateChanged(Reconnecting): the attempt that comes next, from 1.
	void reconnecting(int attempt);
	// The utterance being recognised, refined until transcriptFinished gives
	// its final text; both with the streamer's filtered words.
	void transcriptUpdated(const QString &text);
	void transcriptFinished(const QString &text);
	void limitWarning(const QString &feature, int minutesRemaining);
	void limitReached(const QString &feature);
	// A failure for the user to see, in the user's language where it is the plug-in's own.
	void errorOccurred(const QString &msg);
	// Something for the user to see that is no failure (a failure is over).
	void noticeOccurred(const QString &msg);

private slots:
	void onAuthSucceeded(const QJsonObject &voiceProfile, const QJsonObject &limits, int maxTargetLanguages);
	void onWsStateChanged(WsState state);
	void onWsError(const QString &msg);
	void onServiceStoppedReading(int seconds);
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	void connectClient();
	void connectKeyStore();
	void onKeyReady();
	void maybeAutoConnect();
	void sendConfigIfConnected();
	// A session "On this computer": the local service is started, and the
	// client connects to it once it listens (parlanta_plugin_local.cpp).
	void connectLocalService();
	void startLocalSession();
	void stopLocalSession();
	void connectToLocalService(const QString &url, const QString &key);
	void onLocalServiceReady(const QString &url, const QString &key);
	void onLocalServiceFailed(const QString &reason);
	void followLocalSessionState(WsState state);

	// Threads: every member is the user-interface thread's; the client lives
	// on its own thread and is reached by queued calls only.
	Settings &settings_;
	Account &account_;
	AudioFanOut &audio;
	const WordFilter &wordFilter;
	WSClient *client = nullptr;
	LocalService *localService_ = nullptr;
	// A session on this computer was asked for and not stopped since.
	bool localSessionWanted = false;
	// The client was pointed at the local service, at this address, in this session.
	QString localClientUrl;
	QString localServiceKey;
	bool awaitingKey = false;
	bool autoConnectPending = false;
};
