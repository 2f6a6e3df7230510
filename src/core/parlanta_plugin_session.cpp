// SPDX-License-Identifier: GPL-2.0-or-later
// Session control on behalf of the dock, and the client's reports.
#include "core/parlanta_plugin.h"

#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <obs-module.h>

#include "common/endpoints.h"
#include "common/logger.h"
#include "session/ws_client.h"

void ParlantaPlugin::startSession()
{
	// The host's hotkeys (and obs-websocket's requests for them) call from a
	// thread of their own; the session is the user-interface thread's.
	if (QThread::currentThread() != thread()) {
		QMetaObject::invokeMethod(this, &ParlantaPlugin::startSession, Qt::QueuedConnection);
		return;
	}
	kPluginLog.info("startSession() called");
	autoConnectPending = false;
	if (settings_.usesLocalService()) {
		startLocalSession();
		return;
	}
	if (account_.apiKey().isEmpty()) {
		kPluginLog.warning("connect() called with no API key");
		emit errorOccurred(QStringLiteral("No API key set. Enter your key in the Parlanta dock."));
		return;
	}
	if (!wsClient) {
		kPluginLog.error("WSClient not initialized");
		return;
	}
	const QString serverUrl = Endpoints::serverUrl();
	// The display form leaves out a password that the address may carry.
	kPluginLog.info("connecting to %s (wsThread running: %s)", qUtf8Printable(QUrl(serverUrl).toDisplayString()),
			wsThread && wsThread->isRunning() ? "YES" : "NO");
	fanOut.flush();
	// The function-pointer form: the compiler checks the slot and its arguments.
	const bool queued = QMetaObject::invokeMethod(wsClient, &WSClient::connectToServer, Qt::QueuedConnection,
						      account_.apiKey(), serverUrl, settings_.sourceLanguage(),
						      settings_.buildTargetLanguagesJson(), settings_.captionMode());
	kPluginLog.info("invokeMethod(connectToServer) = %s", queued ? "OK" : "FAILED");
}

void ParlantaPlugin::stopSession()
{
	if (QThread::currentThread() != thread()) {
		QMetaObject::invokeMethod(this, &ParlantaPlugin::stopSession, Qt::QueuedConnection);
		return;
	}
	autoConnectPending = false;
	stopLocalSession();
	if (!wsClient)
		return;
	kPluginLog.info("disconnecting...");
	QMetaObject::invokeMethod(wsClient, &WSClient::disconnectFromServer, Qt::QueuedConnection);
}

WsState ParlantaPlugin::wsState() const
{
	return wsClient ? wsClient->currentState() : WsState::Disconnected;
}

void ParlantaPlugin::onWsStateChanged(WsState state)
{
	kPluginLog.info("WS state → %d", static_cast<int>(state));
	// A session's files span its reconnections: they begin at its first
	// connection and end when the client is back to Disconnected.
	if (state == WsState::Connected) {
		beginTranscripts();
		placeOutputsInProgramScene();
	} else if (state == WsState::Disconnected)
		endTranscripts();
	followLocalSessionState(state);
	emit wsStateChanged(state);
	// Speech of a clip cut off by a drop would never get its end: a drop, like
	// the session's end, forgets what the outputs still hold.
	if (state == WsState::Disconnected || state == WsState::Reconnecting)
		fanOut.flush();
}

// The client has logged the reason where it found it: a drop is logged once.
void ParlantaPlugin::onWsError(const QString &msg)
{
	emit errorOccurred(msg);
}

// The reason goes to the dock with the drop that follows, so that the
// streamer knows why captions stopped.
void ParlantaPlugin::onServiceStoppedReading(int seconds)
{
	emit errorOccurred(QString::fromUtf8(obs_module_text("Error.ServiceStoppedReading")).arg(seconds));
}

void ParlantaPlugin::onAuthSucceeded(const QJsonObject &, const QJsonObject &, int maxTargetLanguages)
{
	kPluginLog.info("session authenticated — maxTargetLanguages=%d", maxTargetLanguages);
	account_.setMaxTargetLanguages(maxTargetLanguages);
}

void ParlantaPlugin::onSessionEnded(double captionMinutes, double dubbedMinutes)
{
	kPluginLog.info("session ended — captions %.1f min, dubbed %.1f min", captionMinutes, dubbedMinutes);
}
