// The settings, their file and the API key's entry in the credential store.
#include "core/parlanta_plugin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include "core/credential_store.h"
#include "common/json_read.h"
#include "common/logger.h"
#include "session/ws_client.h"

namespace {

using JsonRead::boolOr;
using JsonRead::numberOr;
using JsonRead::stringOr;

namespace Key {
const QString apiKey = QStringLiteral("apiKey");
const QString audioSource = QStringLiteral("audioSource");
const QString sourceLanguage = QStringLiteral("sourceLanguage");
const QString targetLanguages = QStringLiteral("targetLanguages");
const QString duckingLevel = QStringLiteral("duckingLevel");
const QString ttsVolume = QStringLiteral("ttsVolume");
const QString muteOriginal = QStringLiteral("muteOriginal");
const QString autoConnect = QStringLiteral("autoConnect");
const QString dockVisible = QStringLiteral("dockVisible");
const QString captionMode = QStringLiteral("captionMode");
const QString captionAlignment = QStringLiteral("captionAlignment");
const QString captionTextColor = QStringLiteral("captionTextColor");
const QString captionBgColor = QStringLiteral("captionBgColor");
const QString captionOpacity = QStringLiteral("captionOpacity");
const QString captionFont = QStringLiteral("captionFont");
const QString dubbing = QStringLiteral("dubbing");
const QString captions = QStringLiteral("captions");
const QString code = QStringLiteral("code");
}

QString colorName(const QColor &color)
{
	return color.name(QColor::HexArgb);
}

QMap<QString, LanguageTarget> readTargets(const QJsonObject &root)
{
	QMap<QString, LanguageTarget> targets;
	const QJsonArray array = root.value(Key::targetLanguages).toArray();
	if (array.isEmpty())
		return targets;

	if (array.first().isString()) {
		// Older form: a list of codes with one pair of switches for all of them.
		const LanguageTarget shared{boolOr(root, Key::dubbing, true), boolOr(root, Key::captions, false)};
		for (const QJsonValue &value : array)
			targets.insert(value.toString(), shared);
		return targets;
	}

	for (const QJsonValue &value : array) {
		const QJsonObject entry = value.toObject();
		targets.insert(stringOr(entry, Key::code, QString()),
			       LanguageTarget{boolOr(entry, Key::dubbing, true), boolOr(entry, Key::captions, false)});
	}
	return targets;
}

}

QString ParlantaPlugin::configFilePath() const
{
	return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
	       QStringLiteral("/.config/parlanta-obs/config.json");
}

CredentialStore *ParlantaPlugin::store()
{
	if (!credentialStore)
		credentialStore = new CredentialStore(this);
	return credentialStore;
}

void ParlantaPlugin::warnIfStoreUnavailable()
{
	if (store()->isAvailable() || storeWarned)
		return;
	storeWarned = true;
	kPluginLog.warning("credential store unavailable (%s); the API key is kept in memory for this session only",
			   qUtf8Printable(store()->lastError()));
}

void ParlantaPlugin::loadConfig()
{
	QString storedKey;
	switch (store()->read(&storedKey)) {
	case CredentialStore::Status::Ok:
		storedApiKey = storedKey;
		storeKnown = true;
		break;
	case CredentialStore::Status::NotFound:
		storedApiKey.clear();
		storeKnown = true;
		break;
	case CredentialStore::Status::Unavailable:
		warnIfStoreUnavailable();
		break;
	}
	apiKey_ = storedApiKey;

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
	readConfigObject(document.object());
	kPluginLog.info("config loaded from %s", qUtf8Printable(path));
}

void ParlantaPlugin::readConfigObject(const QJsonObject &root)
{
	// A key that an older file still holds moves to the credential store.
	const QJsonValue fileKey = root.value(Key::apiKey);
	if (fileKey.isString()) {
		apiKey_ = fileKey.toString();
		legacyFileApiKey = apiKey_;
	}
	audioSource_ = stringOr(root, Key::audioSource, QString());
	sourceLanguage_ = stringOr(root, Key::sourceLanguage, QStringLiteral("en"));
	duckingLevel_ = static_cast<float>(numberOr(root, Key::duckingLevel, 0.2));
	ttsVolume_ = static_cast<float>(numberOr(root, Key::ttsVolume, 1.0));
	muteOriginal_ = boolOr(root, Key::muteOriginal, false);
	autoConnect_ = boolOr(root, Key::autoConnect, false);
	dockVisible_ = boolOr(root, Key::dockVisible, false);
	captionMode_ = stringOr(root, Key::captionMode, QStringLiteral("translated"));
	captionAlignment_ = stringOr(root, Key::captionAlignment, QStringLiteral("center"));
	captionTextColor_ = QColor::fromString(stringOr(root, Key::captionTextColor, QStringLiteral("#FFFFFF")));
	captionBgColor_ = QColor::fromString(stringOr(root, Key::captionBgColor, QStringLiteral("#00000000")));
	captionOpacity_ = root.value(Key::captionOpacity).isDouble() ? root.value(Key::captionOpacity).toInt(100) : 100;
	if (root.contains(Key::captionFont)) {
		QFont font;
		if (font.fromString(root.value(Key::captionFont).toString()))
			captionFont_ = font;
	}
	languageTargets_ = readTargets(root);
}

QJsonObject ParlantaPlugin::buildConfigObject() const
{
	QJsonObject root{
		{Key::audioSource, audioSource_},
		{Key::sourceLanguage, sourceLanguage_},
		{Key::targetLanguages, buildTargetLanguagesJson()},
		{Key::duckingLevel, static_cast<double>(duckingLevel_)},
		{Key::ttsVolume, static_cast<double>(ttsVolume_)},
		{Key::muteOriginal, muteOriginal_},
		{Key::autoConnect, autoConnect_},
		{Key::dockVisible, dockVisible_},
		{Key::captionMode, captionMode_},
		{Key::captionAlignment, captionAlignment_},
		{Key::captionTextColor, colorName(captionTextColor_)},
		{Key::captionBgColor, colorName(captionBgColor_)},
		{Key::captionOpacity, captionOpacity_},
		{Key::captionFont, captionFont_.toString()},
	};
	// Until the store has confirmed it, an older file's key stays where it was, unchanged.
	if (!legacyFileApiKey.isEmpty())
		root.insert(Key::apiKey, legacyFileApiKey);
	return root;
}

void ParlantaPlugin::storeApiKey()
{
	// Only a changed key touches the store, so a dragged slider never writes the keyring.
	if (!storeKnown || apiKey_ != storedApiKey) {
		const CredentialStore::Status status = apiKey_.isEmpty() ? store()->remove() : store()->write(apiKey_);
		if (status == CredentialStore::Status::Ok) {
			storedApiKey = apiKey_;
			storeKnown = true;
		} else {
			warnIfStoreUnavailable();
		}
	}
	if (storeKnown && storedApiKey == apiKey_)
		legacyFileApiKey.clear();
}

void ParlantaPlugin::saveConfig()
{
	const QString path = configFilePath();
	QDir().mkpath(QFileInfo(path).absolutePath());
	storeApiKey();

	// Written to a temporary file and renamed over the old one, so that a crash
	// or a full disk leaves the previous settings intact.
	QSaveFile file(path);
	if (!file.open(QIODevice::WriteOnly)) {
		kPluginLog.warning("failed to save config to %s", qUtf8Printable(path));
		return;
	}
	file.write(QJsonDocument(buildConfigObject()).toJson(QJsonDocument::Indented));
	if (!file.commit())
		kPluginLog.warning("failed to save config to %s", qUtf8Printable(path));
}

void ParlantaPlugin::sendConfigIfConnected()
{
	if (!wsClient || wsState() != WsState::Connected)
		return;
	QMetaObject::invokeMethod(wsClient, "updateConfig", Qt::QueuedConnection,
				  Q_ARG(QJsonArray, buildTargetLanguagesJson()), Q_ARG(QString, captionMode_));
}

void ParlantaPlugin::setApiKey(const QString &key)
{
	apiKey_ = key;
	saveConfig();
}

void ParlantaPlugin::setSourceLanguage(const QString &code)
{
	sourceLanguage_ = code;
	auto it = languageTargets_.find(code);
	if (it != languageTargets_.end() && it->dubbing) {
		it->dubbing = false;
		if (!it->captions)
			languageTargets_.erase(it);
	}
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setLanguageTargets(const QMap<QString, LanguageTarget> &targets)
{
	languageTargets_ = targets;
	updateCaptionSources();
	saveConfig();
	sendConfigIfConnected();
}

void ParlantaPlugin::setCaptionMode(const QString &mode)
{
	captionMode_ = mode;
	saveConfig();
	sendConfigIfConnected();
}

void ParlantaPlugin::setCaptionAlignment(const QString &alignment)
{
	captionAlignment_ = alignment;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionTextColor(const QColor &color)
{
	captionTextColor_ = color;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionBgColor(const QColor &color)
{
	captionBgColor_ = color;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionOpacity(int opacity)
{
	captionOpacity_ = opacity;
	updateCaptionSources();
	saveConfig();
}

void ParlantaPlugin::setCaptionFont(const QFont &font)
{
	captionFont_ = font;
	updateCaptionSources();
	saveConfig();
}

// The dubbed outputs that take these levels are not part of the module yet;
// until they are, the levels are only kept and saved.
void ParlantaPlugin::setDuckingLevel(float level)
{
	duckingLevel_ = level;
	saveConfig();
}

void ParlantaPlugin::setTtsVolume(float volume)
{
	ttsVolume_ = volume;
	saveConfig();
}

void ParlantaPlugin::setMuteOriginal(bool mute)
{
	muteOriginal_ = mute;
	saveConfig();
}
