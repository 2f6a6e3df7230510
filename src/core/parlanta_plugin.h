// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "common/ws_state.h"
#include "core/account.h"
#include "core/settings.h"

class AudioFanOut;
class WSClient;

// Session control on the host's user-interface thread: starts and stops the
// session on behalf of the dock and the hotkeys, starts it at once when the
// user asked for that and a key and targets exist, and tells the dock how the
// session goes. It builds nothing: the plug-in's parts (src/plugin_parts.h)
// give it the settings, the account, the audio fan-out and, while they run,
// the session client.
class ParlantaPlugin : public QObject {
	Q_OBJECT

public:
	ParlantaPlugin(Settings &settings, Account &account, AudioFanOut &audio, QObject *parent = nullptr);

	// The client from the parts' start until their shutdown, none before and
	// after (nothing starts then). A new client begins the wait for the
	// stored key, after which the start-up summary and auto-connect follow.
	void setClient(WSClient *client);

	void startSession();
	void stopSession();
	WsState wsState() const;

	// The user's settings and account; the dock reads and changes them there.
	Settings &settings() const { return settings_; }
	Account &account() const { return account_; }

signals:
	void wsStateChanged(WsState state);
	// The utterance being recognised, refined until transcriptFinished gives its final text.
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
	void onSessionEnded(double captionMinutes, double dubbedMinutes);

private:
	void connectClient();
	void connectKeyStore();
	void onKeyReady();
	void maybeAutoConnect();
	void sendConfigIfConnected();

	// Threads: every member is the user-interface thread's; the client lives
	// on its own thread and is reached by queued calls only.
	Settings &settings_;
	Account &account_;
	AudioFanOut &audio;
	WSClient *client = nullptr;
	bool awaitingKey = false;
	bool autoConnectPending = false;
};
