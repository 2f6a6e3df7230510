// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/parlanta_plugin.h"

#include "captions/caption_manager.h"

// Events still queued when shutdown ran arrive with no caption manager left and are dropped.

void ParlantaPlugin::onCaptionUpdated(const QString &language, const QString &text, double durationSec, int clipId)
{
	if (captionManager)
		captionManager->onCaption(language, text, durationSec, clipId, false);
}

void ParlantaPlugin::onCaptionCleared(const QString &language)
{
	if (captionManager)
		captionManager->onCaptionCleared(language);
}

void ParlantaPlugin::onClipStarted(const QString &language, int clipId)
{
	if (captionManager)
		captionManager->onClipStarted(language, clipId);
}

void ParlantaPlugin::onClipEnded(const QString &language, int clipId)
{
	if (captionManager)
		captionManager->onClipEnded(language, clipId);
}

void ParlantaPlugin::updateCaptionSources()
{
	if (!captionManager)
		return;
	const QStringList languages = settings_.captionLanguages();
	QMap<QString, QString> displayNames;
	for (const QString &code : languages)
		displayNames.insert(code, displayNameForCode(code));
	captionManager->setLanguages(languages, displayNames);
}

bool ParlantaPlugin::browserSourceAvailable() const
{
	return captionManager ? captionManager->browserSourceAvailable() : CaptionManager::hostHasBrowserSource();
}

void ParlantaPlugin::previewCaptionText(const QString &text)
{
	if (!captionManager)
		return;
	const QStringList languages = settings_.captionLanguages();
	if (languages.isEmpty())
		return;
	updateCaptionSources();
	for (const QString &code : languages)
		captionManager->onCaption(code, text, 0.0, 0, false);
}
