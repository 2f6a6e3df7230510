// SPDX-License-Identifier: GPL-2.0-or-later
// The settings as the controller follows them, and the API key's entry in
// the credential store.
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
}

void ParlantaPlugin::loadConfig()
{
	// The store answers later, through onStoredKeyRead(); the file is read now.
	keyStore.load();
	settings_.load();
	// A key that an older file still holds moves to the credential store.
	if (const std::optional<QString> fileKey = settings_.fileApiKey()) {
		apiKey_ = *fileKey;
		keyStore.adoptLegacyKey(apiKey_);
		keyStore.save(apiKey_);
	}
}

void ParlantaPlugin::connectKeyStore()
{
	connect(&keyStore, &ApiKeyStore::keyRead, this, &ParlantaPlugin::onStoredKeyRead);
	connect(&keyStore, &ApiKeyStore::unavailable, this, &ParlantaPlugin::onKeyReady);
	connect(&keyStore, &ApiKeyStore::accessDenied, this, &ParlantaPlugin::onKeyReady);
	// The store now holds the older file's key: the file is written again without it.
	connect(&keyStore, &ApiKeyStore::legacyKeyReleased, this, [this] {
		settings_.dropFileApiKey();
		settings_.save();
	});
}

void ParlantaPlugin::onStoredKeyRead(const QString &key)
{
	// A key the user gave in the meantime, or an older file's key, wins over the stored one.
	if (!keyChangedByUser && keyStore.legacyKey().isEmpty() && key != apiKey_) {
		apiKey_ = key;
		emit apiKeyLoaded();
	}
	onKeyReady();
	maybeAutoConnect();
}

void ParlantaPlugin::sendConfigIfConnected()
{
	if (!wsClient || wsState() != WsState::Connected)
		return;
	QMetaObject::invokeMethod(wsClient, &WSClient::updateConfig, Qt::QueuedConnection,
				  settings_.buildTargetLanguagesJson(), settings_.captionMode());
}

void ParlantaPlugin::setApiKey(const QString &key)
{
	keyChangedByUser = true;
	// Signing out, or signing in with another key, ends the older file's key at once.
	if (key != keyStore.legacyKey()) {
		keyStore.dropLegacyKey();
		settings_.dropFileApiKey();
	}
	apiKey_ = key;
	keyStore.save(key);
	// Rewritten so that no key an older file held stays in it.
	settings_.save();
}
