// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed outputs: one per dubbing language other than the spoken one,
// kept in step with the settings; speech chunks routed to them, their levels
// and flushes, and their clip reports passed on to the caption manager.
#include "core/parlanta_plugin.h"

// Outputs exist only between initialize() and shutdown(): each holds a host
// source, which must not be made before the host is up nor outlive its end.
void ParlantaPlugin::updateDubbedSources()
{
	if (!initialized || shuttingDown.load())
		return;
	QMap<QString, QString> wanted;
	for (const QString &code : settings_.dubbingLanguages()) {
		if (code != settings_.sourceLanguage())
			wanted.insert(code, displayNameForCode(code));
	}
	fanOut.setOutputs(wanted);
}

void ParlantaPlugin::applyDubbedLevels()
{
	fanOut.setLevels(settings_.duckingLevel(), settings_.ttsVolume(), settings_.muteOriginal());
}

// Chunks for a language without an output, and any that arrive after
// shutdown, are dropped without a word.
void ParlantaPlugin::onTtsAudioReady(const QString &language, int clipId, const QByteArray &pcmData,
				     int sourceSampleRate)
{
	fanOut.pushSpeech(language, clipId, pcmData, sourceSampleRate);
}
