// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed outputs: one per dubbing language other than the spoken one,
// kept in step with the settings, and their levels.
#include "core/parlanta_plugin.h"

#include "common/language_info.h"

// Outputs exist only between initialize() and shutdown(): each holds a host
// source, which must not be made before the host is up nor outlive its end.
void ParlantaPlugin::updateDubbedSources()
{
	// While the host clears a scene collection none is made: they come with the next one.
	if (!initialized || shuttingDown.load() || collectionCleared)
		return;
	QMap<QString, QString> wanted;
	for (const QString &code : settings_.dubbingLanguages()) {
		if (code != settings_.sourceLanguage())
			wanted.insert(code, languageDisplayName(code));
	}
	fanOut.setOutputs(wanted);
}

void ParlantaPlugin::applyDubbedLevels()
{
	fanOut.setLevels(settings_.duckingLevel(), settings_.ttsVolume(), settings_.muteOriginal());
}
