// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include "voices/speech_synthesizer.h"

// Speech from text with the espeak-ng program, one process per clip: the text
// goes in on stdin (never as an argument, where a leading "-" would read as an
// option), a WAV comes back on stdout. Being a process of its own, it shares no
// state with the libespeak-ng calls of the neural voices.
class EspeakSynthesizer : public SpeechSynthesizer {
	Q_OBJECT

public:
	// voice: an espeak-ng voice name, such as a language code.
	EspeakSynthesizer(const QString &voice, QObject *parent);

	void synthesize(int request, const QString &text) override;

	// Waits for the clip: only for loading a scenario, before any connection.
	static bool synthesizeNow(const QString &voice, const QString &text, int timeoutMs, QByteArray *pcm,
				  int *sampleRate, QString *error);

private:
	QString voice;
};
