// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/parlanta_plugin.h"

#include "common/language_info.h"
#include "common/logger.h"

#include "captions/caption_manager.h"
#include "session/ws_client.h"

// What the caption manager shows comes straight from where it starts: the
// client's captions and the dubbed outputs' clip reports. The connections end
// with the manager in shutdown(), so that reports still queued then are dropped.
void ParlantaPlugin::connectCaptionSources()
{
	CaptionManager *manager = captionManager;
	connect(wsClient, &WSClient::captionUpdated, manager,
		[this, manager](const QString &language, const QString &text, double durationSec, int clipId) {
			manager->onCaption(language, wordFilter.apply(text), durationSec, clipId, false);
		});
	connect(wsClient, &WSClient::captionCleared, manager, &CaptionManager::onCaptionCleared);
	connect(&fanOut, &AudioFanOut::clipStarted, manager, &CaptionManager::onClipStarted);
	connect(&fanOut, &AudioFanOut::clipEnded, manager, &CaptionManager::onClipEnded);
}

void ParlantaPlugin::updateCaptionSources()
{
	if (!captionManager)
		return;
	const QStringList languages = settings_.captionLanguages();
	QMap<QString, QString> displayNames;
	for (const QString &code : languages)
		displayNames.insert(code, languageDisplayName(code));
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
	// During a session the caption sources are on air.
	if (wsState() != WsState::Disconnected) {
		kPluginLog.info("caption preview refused: a session runs");
		return;
	}
	const QStringList languages = settings_.captionLanguages();
	if (languages.isEmpty())
		return;
	updateCaptionSources();
	const QString shown = wordFilter.apply(text);
	for (const QString &code : languages)
		captionManager->onCaption(code, shown, 0.0, 0, false);
}
