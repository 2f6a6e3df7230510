// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed outputs: one per dubbing language other than the spoken one,
// kept in step with the settings, and their levels.
#include "core/host_sources.h"

#include "audio/audio_fan_out.h"
#include "common/language_info.h"
#include "core/settings.h"

void HostSources::updateDubbedSources()
{
	// While the host clears a scene collection none is made: they come with the next one.
	if (collectionCleared)
		return;
	QMap<QString, QString> wanted;
	for (const QString &code : settings.dubbingLanguages()) {
		if (code != settings.sourceLanguage())
			wanted.insert(code, languageDisplayName(code));
	}
	audio.setOutputs(wanted);
}

void HostSources::applyDubbedLevels()
{
	audio.setLevels(settings.duckingLevel(), settings.speechLevel(), settings.muteOriginal());
}
