// SPDX-License-Identifier: GPL-2.0-or-later
// The settings as the controller follows them, and the credential store's answers.
#include "core/parlanta_plugin.h"

#include "captions/caption_manager.h"
#include "common/logger.h"
#include "session/ws_client.h"

// The parts that exist only between initialize() and shutdown() are not
// touched before or after: each reaction checks for them.
void ParlantaPlugin::connectSettings()
{
	connect(&settings_, &Settings::audioSourceChanged, this, &ParlantaPlugin::attachAudioCapture);
	connect(&settings_, &Settings::languagesChanged, this, [this] {
		updateDubbedSources();
		updateCaptionSources();
	});
	connect(&settings_, &Settings::sessionConfigChanged, this, &ParlantaPlugin::sendConfigIfConnected);
	connect(&settings_, &Settings::levelsChanged, this, &ParlantaPlugin::applyDubbedLevels);
	connect(&settings_, &Settings::wordFilterChanged, this, &ParlantaPlugin::applyWordFilter);
}

void ParlantaPlugin::loadConfig()
{
	settings_.load();
	account_.load();
	applyWordFilter();
}

void ParlantaPlugin::applyWordFilter()
{
	wordFilter = WordFilter(settings_.filteredWords(), WordFilter::modeOf(settings_.filterMode()));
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

void ParlantaPlugin::sendConfigIfConnected()
{
	if (!wsClient || wsState() != WsState::Connected)
		return;
	QMetaObject::invokeMethod(wsClient, &WSClient::updateConfig, Qt::QueuedConnection,
				  settings_.buildTargetLanguagesJson(), settings_.captionMode());
}
