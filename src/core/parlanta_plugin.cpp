// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/parlanta_plugin.h"

#include <QMetaObject>
#include <QThread>
#include <QUrl>

#include <obs-module.h>

#include "audio/audio_fan_out.h"
#include "captions/word_filter.h"
#include "common/endpoints.h"
#include "common/logger.h"
#include "core/local_service.h"
#include "session/ws_client.h"

ParlantaPlugin::ParlantaPlugin(Settings &settings, Account &account, AudioFanOut &audio, const WordFilter &wordFilter,
			       QObject *parent)
	: QObject(parent), settings_(settings), account_(account), audio(audio), wordFilter(wordFilter)
{
	// The client's state crosses from its thread in queued signals; the JSON types are Qt's own.
	qRegisterMetaType<WsState>("WsState");
	connectKeyStore();
	connect(&settings_, &Settings::sessionConfigChanged, this, &ParlantaPlugin::sendConfigIfConnected);
}

void ParlantaPlugin::attach(WSClient *newClient, LocalService *newLocalService)
{
	if (client)
		disconnect(client, nullptr, this, nullptr);
	if (localService_)
		disconnect(localService_, nullptr, this, nullptr);
	client = newClient;
	localService_ = newLocalService;
	localSessionWanted = false;
	localClientUrl.clear();
	// The summary and auto-connect follow once the credential store has answered.
	awaitingKey = client != nullptr;
	autoConnectPending = client && settings_.autoConnect();
	if (client)
		connectClient();
	if (localService_)
		connectLocalService();
}

// The client's reports that session control acts on or shows the dock; the
// rest go straight to their users (PluginParts).
void ParlantaPlugin::connectClient()
{
	connect(client, &WSClient::authSucceeded, this, &ParlantaPlugin::onAuthSucceeded);
	connect(client, &WSClient::reconnecting, this, &ParlantaPlugin::reconnecting);
	connect(client, &WSClient::stateChanged, this, &ParlantaPlugin::onWsStateChanged);
	connect(client, &WSClient::errorOccurred, this, &ParlantaPlugin::onWsError);
	connect(client, &WSClient::serviceStoppedReading, this, &ParlantaPlugin::onServiceStoppedReading);
	connect(client, &WSClient::transcriptInterim, this,
		[this](const QString &text) { emit transcriptUpdated(wordFilter.apply(text)); });
	connect(client, &WSClient::transcriptFinal, this,
		[this](const QString &text, const QJsonObject &) { emit transcriptFinished(wordFilter.apply(text)); });
	connect(client, &WSClient::limitWarning, this, &ParlantaPlugin::limitWarning);
	connect(client, &WSClient::limitReached, this, &ParlantaPlugin::limitReached);
	connect(client, &WSClient::sessionEnded, this, &ParlantaPlugin::onSessionEnded);
}

// The account takes the key read from the store first (it connected first);
// the summary and auto-connect follow once the store has answered.
void ParlantaPlugin::connectKeyStore()
{
	connect(account_.keyStore(), &ApiKeyStore::keyRead, this, [this] {
		onKeyReady();
		maybeAutoConnect();
	});
	connect(account_.keyStore(), &ApiKeyStore::unavailable, this, &ParlantaPlugin::onKeyReady);
	connect(account_.keyStore(), &ApiKeyStore::accessDenied, this, &ParlantaPlugin::onKeyReady);
}

void ParlantaPlugin::onKeyReady()
{
	if (!client || !awaitingKey)
		return;
	awaitingKey = false;
	maybeAutoConnect();
	kModuleLog.info("Parlanta plugin initialized. API key: %s, Languages: %s",
			account_.apiKey().isEmpty() ? "(not set)" : "(set)",
			qUtf8Printable(settings_.targetLanguageCodes().join(QStringLiteral(", "))));
}

void ParlantaPlugin::maybeAutoConnect()
{
	const bool keyNeeded = !settings_.usesLocalService();
	if (!client || !autoConnectPending || (keyNeeded && account_.apiKey().isEmpty()) ||
	    settings_.languageTargets().isEmpty())
		return;
	autoConnectPending = false;
	kPluginLog.info("auto-connecting (autoConnect=true)");
	startSession();
}

void ParlantaPlugin::startSession()
{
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
	if (!client) {
		kPluginLog.error("WSClient not initialized");
		return;
	}
	const QString serverUrl = Endpoints::serverUrl();
	// The display form leaves out a password that the address may carry.
	kPluginLog.info("connecting to %s (wsThread running: %s)", qUtf8Printable(QUrl(serverUrl).toDisplayString()),
			client->thread()->isRunning() ? "YES" : "NO");
	audio.flush();
	// The function-pointer form: the compiler checks the slot and its arguments.
	const bool queued = QMetaObject::invokeMethod(client, &WSClient::connectToServer, Qt::QueuedConnection,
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
	if (!client)
		return;
	kPluginLog.info("disconnecting...");
	QMetaObject::invokeMethod(client, &WSClient::disconnectFromServer, Qt::QueuedConnection);
}

WsState ParlantaPlugin::wsState() const
{
	return client ? client->currentState() : WsState::Disconnected;
}

void ParlantaPlugin::sendConfigIfConnected()
{
	if (!client || wsState() != WsState::Connected)
		return;
	QMetaObject::invokeMethod(client, &WSClient::updateConfig, Qt::QueuedConnection,
				  settings_.buildTargetLanguagesJson(), settings_.captionMode());
}

void ParlantaPlugin::onWsStateChanged(WsState state)
{
	kPluginLog.info("WS state → %d", static_cast<int>(state));
	followLocalSessionState(state);
	emit wsStateChanged(state);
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
