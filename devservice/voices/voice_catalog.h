// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>

// A Piper voice the hub serves, by its files in the model repository.
struct NeuralVoice {
	QString language;    // the session protocol's language code
	QString name;        // Piper's name of the voice, e.g. "en_US-ljspeech-medium"
	QString repo;        // the model repository on the hub
	QString modelFile;   // the .onnx, relative to the repository
	QString configFile;  // its .onnx.json
	QString modelSha256; // the .onnx's checksum (the hub's ETag)
	qint64 modelBytes = 0;
};

// Which voice speaks which language: a neural voice where one is served
// (only English Piper voices are), espeak-ng for every other language it
// knows, none for the rest.
class VoiceCatalog {
public:
	// Every neural voice, each language's default first.
	static const QList<NeuralVoice> &neuralVoices();
	// The language's default neural voice; null when it has none (espeak-ng speaks it).
	static const NeuralVoice *defaultNeuralVoice(const QString &language);
	// Whether espeak-ng has a voice for the language (asked of libespeak-ng).
	static bool espeakSpeaks(const QString &language);
};
