// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/settings.h"

#include <cmath>
#include <limits>

#include "common/json_read.h"

namespace {

using JsonRead::boolOr;
using JsonRead::numberOr;
using JsonRead::stringOr;

namespace Key {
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
const QString streamCaptionLanguage = QStringLiteral("streamCaptionLanguage");
const QString transcriptFiles = QStringLiteral("transcriptFiles");
const QString transcriptFolder = QStringLiteral("transcriptFolder");
}

// The file's colour form: "#" and eight hex digits, alpha first.
QString colorName(const QColor &color)
{
	return color.name(QColor::HexArgb);
}

// A level as the file holds it: a number outside the range of a float gives
// the default, since narrowing it would be undefined.
float levelOr(const QJsonObject &root, const QString &key, float fallback)
{
	const double number = numberOr(root, key, fallback);
	return std::abs(number) <= std::numeric_limits<float>::max() ? static_cast<float>(number) : fallback;
}

QColor colorOr(const QJsonObject &root, const QString &key, const QColor &fallback)
{
	return QColor::fromString(stringOr(root, key, colorName(fallback)));
}

}

void Settings::readJson(const QJsonObject &root)
{
	const Settings defaults;
	audioSource = stringOr(root, Key::audioSource, defaults.audioSource);
	sourceLanguage = stringOr(root, Key::sourceLanguage, defaults.sourceLanguage);
	duckingLevel = levelOr(root, Key::duckingLevel, defaults.duckingLevel);
	ttsVolume = levelOr(root, Key::ttsVolume, defaults.ttsVolume);
	muteOriginal = boolOr(root, Key::muteOriginal, defaults.muteOriginal);
	autoConnect = boolOr(root, Key::autoConnect, defaults.autoConnect);
	dockVisible = boolOr(root, Key::dockVisible, defaults.dockVisible);
	captionMode = stringOr(root, Key::captionMode, defaults.captionMode);
	captionAlignment = stringOr(root, Key::captionAlignment, defaults.captionAlignment);
	captionTextColor = colorOr(root, Key::captionTextColor, defaults.captionTextColor);
	captionBgColor = colorOr(root, Key::captionBgColor, defaults.captionBgColor);
	const QJsonValue opacity = root.value(Key::captionOpacity);
	captionOpacity = opacity.isDouble() ? opacity.toInt(defaults.captionOpacity) : defaults.captionOpacity;
	if (root.contains(Key::captionFont)) {
		QFont font;
		if (font.fromString(root.value(Key::captionFont).toString()))
			captionFont = font;
	}
	languageTargets = languageTargetsFromJson(root);
	streamCaptionLanguage = stringOr(root, Key::streamCaptionLanguage, defaults.streamCaptionLanguage);
	transcriptFiles = boolOr(root, Key::transcriptFiles, defaults.transcriptFiles);
	transcriptFolder = stringOr(root, Key::transcriptFolder, defaults.transcriptFolder);
}

QJsonObject Settings::toJson() const
{
	return QJsonObject{
		{Key::audioSource, audioSource},
		{Key::sourceLanguage, sourceLanguage},
		{Key::targetLanguages, languageTargetsToJson(languageTargets)},
		{Key::duckingLevel, static_cast<double>(duckingLevel)},
		{Key::ttsVolume, static_cast<double>(ttsVolume)},
		{Key::muteOriginal, muteOriginal},
		{Key::autoConnect, autoConnect},
		{Key::dockVisible, dockVisible},
		{Key::captionMode, captionMode},
		{Key::captionAlignment, captionAlignment},
		{Key::captionTextColor, colorName(captionTextColor)},
		{Key::captionBgColor, colorName(captionBgColor)},
		{Key::captionOpacity, captionOpacity},
		{Key::captionFont, captionFont.toString()},
		{Key::streamCaptionLanguage, streamCaptionLanguage},
		{Key::transcriptFiles, transcriptFiles},
		{Key::transcriptFolder, transcriptFolder},
	};
}
