// SPDX-License-Identifier: GPL-2.0-or-later
// One caption source per caption language, and the dock's preview in them.
#include "core/host_sources.h"

#include "captions/caption_manager.h"
#include "captions/word_filter.h"
#include "common/language_info.h"
#include "common/logger.h"
#include "core/settings.h"

// Tells the caption manager which languages the settings ask for, under their display names, and
// sends the preview text through that same manager.
void HostSources::updateCaptionSources()
{
	const QStringList languages = settings.captionLanguages();
	QMap<QString, QString> displayNames;
	for (const QString &code : languages)
		displayNames.insert(code, languageDisplayName(code));
	captions.setLanguages(languages, displayNames);
}

bool HostSources::browserSourceAvailable() const
{
	return captions.browserSourceAvailable();
}

void HostSources::previewCaptionText(const QString &text)
{
	if (sessionRunning) {
		kPluginLog.info("caption preview refused: a session runs");
		return;
	}
	const QStringList languages = settings.captionLanguages();
	if (languages.isEmpty())
		return;
	// The settings may have changed since the last update, so the manager learns the languages
	// before it gets their captions.
	updateCaptionSources();
	// Filtered once, as each language shows the same untranslated text.
	const QString shown = wordFilter.apply(text);
	for (const QString &code : languages)
		captions.onCaption(code, shown, 0.0, 0);
}
