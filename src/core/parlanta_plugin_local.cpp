// SPDX-License-Identifier: GPL-2.0-or-later
// A session "On this computer": the local service as a child process, and
// the session client pointed at it with the key it was started with.
#include "core/parlanta_plugin.h"

#include <QMetaObject>

#include <obs-module.h>

#include "audio/audio_fan_out.h"
#include "common/logger.h"
#include "core/local_service.h"
#include "session/ws_client.h"

void ParlantaPlugin::connectLocalService()
{
	connect(localService_, &LocalService::ready, this, &ParlantaPlugin::onLocalServiceReady);
	// A crash is told; the service starts again and the client reconnects by its own back-off.
	connect(localService_, &LocalService::crashed, this, &ParlantaPlugin::errorOccurred);
	connect(localService_, &LocalService::failed, this, &ParlantaPlugin::onLocalServiceFailed);
}

void ParlantaPlugin::startLocalSession()
{
	if (!client || !localService_) {
		kPluginLog.error("WSClient not initialized");
		return;
	}
	localSessionWanted = true;
	if (localService_->isReady()) {
		connectToLocalService(localService_->url(), QString());
		return;
	}
	kPluginLog.info("starting the local service");
	emit noticeOccurred(QString::fromUtf8(obs_module_text("Local.Starting")));
	LocalService::Options options;
	options.threads = settings_.localThreads();
	options.modelFolder = settings_.localModelFolder();
	localService_->start(options);
}

void ParlantaPlugin::stopLocalSession()
{
	localSessionWanted = false;
	localClientUrl.clear();
	if (localService_ && localService_->isActive()) {
		kPluginLog.info("stopping the local service");
		localService_->stop();
	}
}

void ParlantaPlugin::onLocalServiceReady(const QString &url, const QString &key)
{
	if (!localSessionWanted)
		return;
	// After a restart on the same address the client finds it again by its
	// own reconnection; a new address needs a new connection.
	if (url == localClientUrl)
		return;
	localServiceKey = key;
	connectToLocalService(url, key);
}

void ParlantaPlugin::connectToLocalService(const QString &url, const QString &key)
{
	if (!key.isEmpty())
		localServiceKey = key;
	localClientUrl = url;
	kPluginLog.info("connecting to the local service at %s", qUtf8Printable(url));
	audio.flush();
	QMetaObject::invokeMethod(client, &WSClient::connectToServer, Qt::QueuedConnection, localServiceKey, url,
				  settings_.sourceLanguage(), settings_.buildTargetLanguagesJson(),
				  settings_.captionMode());
}

void ParlantaPlugin::onLocalServiceFailed(const QString &reason)
{
	emit errorOccurred(reason);
	if (!localSessionWanted)
		return;
	const bool clientStarted = !localClientUrl.isEmpty();
	localSessionWanted = false;
	localClientUrl.clear();
	// Nothing is left to reconnect to.
	if (clientStarted && client)
		QMetaObject::invokeMethod(client, &WSClient::disconnectFromServer, Qt::QueuedConnection);
}

// The session's end, however it comes (the client gave up, the service ended
// it), ends the local service too. A state of a session before this one
// arrives before the client is pointed at the new service, and is ignored.
void ParlantaPlugin::followLocalSessionState(WsState state)
{
	if (localClientUrl.isEmpty() || !localService_)
		return;
	if (state == WsState::Connected)
		localService_->sessionConnected();
	else if (state == WsState::Disconnected)
		stopLocalSession();
}
