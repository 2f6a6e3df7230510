// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/voice_catalog.h"

#include "voices/espeak_phonemizer.h"

namespace {

// Lists the downloadable Piper voices and answers which languages have one, or have an espeak-ng
// voice. The list is fixed in code and its order decides the default, while espeak-ng's languages
// are asked of the library at run time.
const QString kPiperRepo = QStringLiteral("rhasspy/piper-voices");

NeuralVoice piperVoice(const QString &language, const QString &folder, const QString &name, const QString &sha256,
		       qint64 bytes)
{
	// For example, folder "en/en_US/ljspeech/medium" and name "en_US-ljspeech-medium" give
	// "en/en_US/ljspeech/medium/en_US-ljspeech-medium.onnx", and the settings file adds ".json" to
	// that.
	const QString model = folder + QLatin1Char('/') + name + QStringLiteral(".onnx");
	return NeuralVoice{language, name, kPiperRepo, model, model + QStringLiteral(".json"), sha256, bytes};
}

}

const QList<NeuralVoice> &VoiceCatalog::neuralVoices()
{
	// LJSpeech's reader first: the clearest of the three at medium size (63 MB).
	static const QList<NeuralVoice> voices = {
		piperVoice(QStringLiteral("en"), QStringLiteral("en/en_US/ljspeech/medium"),
			   QStringLiteral("en_US-ljspeech-medium"),
			   QStringLiteral("6f52a751e2349abe7a76735eb09dc1875298c77ea2342ffd2fef79ff81b87f22"),
			   63531379),
		piperVoice(QStringLiteral("en"), QStringLiteral("en/en_US/john/medium"),
			   QStringLiteral("en_US-john-medium"),
			   QStringLiteral("789c6c875726e627ddee93d51d8727859abe9c091c3d141591f4b83c2072e988"),
			   63531379),
		piperVoice(
			QStringLiteral("en"), QStringLiteral("en/en_GB/cori/high"), QStringLiteral("en_GB-cori-high"),
			QStringLiteral("470b4dd634c98f8a4850d7626ffc3dfc90774628eeef6605a6dd8f88f30a5903"), 114219352),
	};
	return voices;
}

const NeuralVoice *VoiceCatalog::defaultNeuralVoice(const QString &language)
{
	// The first match wins, and the code must match exactly: "en" finds a voice, "en-US" does not.
	// The pointer stays valid because the list is static.
	for (const NeuralVoice &voice : neuralVoices()) {
		if (voice.language == language)
			return &voice;
	}
	return nullptr;
}

bool VoiceCatalog::espeakSpeaks(const QString &language)
{
	// The reason is dropped: callers learn only yes or no.
	QString error;
	return EspeakPhonemizer::hasVoice(language, &error);
}
