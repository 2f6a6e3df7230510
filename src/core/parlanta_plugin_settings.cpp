// SPDX-License-Identifier: GPL-2.0-or-later
// The settings, their file and the API key's entry in the credential store.
#include "core/parlanta_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "common/logger.h"
#include "session/ws_client.h"

namespace {

const QString kApiKeyMember = QStringLiteral("apiKey");

}

QString ParlantaPlugin::configFilePath() const
{
	return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
	       QStringLiteral("/.config/parlanta-obs/config.json");
}

void ParlantaPlugin::loadConfig()
{
	// The store answers later, through onStoredKeyRead(); the file is read now.
	keyStore.load();

	const QString path = configFilePath();
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly))
		return;
	QJsonParseError error;
	const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
	file.close();
	if (error.error != QJsonParseError::NoError) {
		kPluginLog.warning("failed to parse config: %s", qUtf8Printable(error.errorString()));
		return;
	}
	if (!document.isObject()) {
		kPluginLog.warning("failed to parse config: %s", "the document is not a JSON object");
		return;
	}
	const QJsonObject root = document.object();
	// A key that an older file still holds moves to the credential store.
	const QJsonValue fileKey = root.value(kApiKeyMember);
	if (fileKey.isString()) {
		apiKey_ = fileKey.toString();
		keyStore.adoptLegacyKey(apiKey_);
		keyStore.save(apiKey_);
	}
	settings.readJson(root);
	kPluginLog.info("config loaded from %s", qUtf8Printable(path));
}

void ParlantaPlugin::saveConfig()
{
	const QString path = configFilePath();
	QDir().mkpath(QFileInfo(path).absolutePath());

	QJsonObject root = settings.toJson();
	// Until the store has confirmed it, an older file's key stays where it was, unchanged.
	if (!keyStore.legacyKey().isEmpty())
		root.insert(kApiKeyMember, keyStore.legacyKey());

	// Written to a temporary file and renamed over the old one, so that a crash
	// or a full disk leaves the previous settings intact.
	QSaveFile file(path);
	if (!file.open(QIODevice::WriteOnly)) {
		kPluginLog.warning("failed to save config to %s", qUtf8Printable(path));
		return;
	}
	file.write(QJsonDocument(root).toJson(QJsonDocument::Indented));
	if (!file.commit())
		kPluginLog.warning("failed to save config to %s", qUtf8Printable(path));
}

void ParlantaPlugin::connectKeyStore()
{
	connect(&keyStore, &ApiKeyStore::keyRead, this, &ParlantaPlugin::onStoredKeyRead);
	connect(&keyStore, &ApiKeyStore::unavailable, this, &ParlantaPlugin::onKeyReady);
	connect(&keyStore, &ApiKeyStore::accessDenied, this, &ParlantaPlugin::onKeyReady);
	// The store now holds the older file's key: the file is written again without it.
	connect(&keyStore, &ApiKeyStore::legacyKeyReleased, this, &ParlantaPlugin::saveConfig);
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
	QMetaObject::invokeMethod(wsClient, &WSClient::updateConfig, Qt::QueuedConnection, buildTargetLanguagesJson(),
				  settings.captionMode);
}

void ParlantaPlugin::setApiKey(const QString &key)
{
	keyChangedByUser = true;
	// Signing out, or signing in with another key, ends the older file's key at once.
	if (key != keyStore.legacyKey())
		keyStore.dropLegacyKey();
	apiKey_ = key;
	keyStore.save(key);
	saveConfig();
}

void ParlantaPlugin::setSourceLanguage(const QString &code)
{
	settings.sourceLanguage = code;
	auto it = settings.languageTargets.find(code);
	if (it != settings.languageTargets.end() && it->dubbing) {
		it->dubbing = false;
		if (!it->captions)
			settings.languageTargets.erase(it);
	}
	updateDubbedSources();
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setLanguageTargets(const QMap<QString, LanguageTarget> &targets)
{
	settings.languageTargets = targets;
	updateDubbedSources();
	updateCaptionSources();
	saveConfig();
	sendConfigIfConnected();
}

void ParlantaPlugin::setCaptionMode(const QString &mode)
{
	settings.captionMode = mode;
	saveConfig();
	sendConfigIfConnected();
}

void ParlantaPlugin::setCaptionAlignment(const QString &alignment)
{
	settings.captionAlignment = alignment;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionTextColor(const QColor &color)
{
	settings.captionTextColor = color;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionBgColor(const QColor &color)
{
	settings.captionBgColor = color;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionOpacity(int opacity)
{
	settings.captionOpacity = opacity;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionFont(const QFont &font)
{
	settings.captionFont = font;
	updateCaptionSources();
	saveConfig();
}

// The dubbed outputs that take these levels are not part of the module yet;
// until they are, the levels are only kept and saved.
void ParlantaPlugin::setDuckingLevel(float level)
{
	settings.duckingLevel = level;
	applyDubbedLevels();
	saveConfig();
}

void ParlantaPlugin::setTtsVolume(float volume)
{
	settings.ttsVolume = volume;
	applyDubbedLevels();
	saveConfig();
}

void ParlantaPlugin::setMuteOriginal(bool mute)
{
	settings.muteOriginal = mute;
	applyDubbedLevels();
	saveConfig();
}

void ParlantaPlugin::setStreamCaptionLanguage(const QString &code)
{
	settings.streamCaptionLanguage = code;
	saveConfig();
}

void ParlantaPlugin::setTranscriptFiles(bool enabled)
{
	settings.transcriptFiles = enabled;
	saveConfig();
}

void ParlantaPlugin::setTranscriptFolder(const QString &folder)
{
	settings.transcriptFolder = folder;
	saveConfig();
}
