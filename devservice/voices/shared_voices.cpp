// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/shared_voices.h"

#include "voices/espeak_synthesizer.h"
#include "voices/piper_synthesizer.h"
#include "voices/piper_voice_worker.h"
#include "voices/voice_catalog.h"

// Picks an engine for each language and makes synthesizers for it. load() fills the map of Piper
// workers, engineFor() looks there before asking espeak-ng, and synthesizerFor() builds what
// engineFor() chose.
SharedVoices::SharedVoices() = default;
SharedVoices::~SharedVoices() = default;

bool SharedVoices::load(const QString &language, const QString &modelPath, const QString &configPath, QString *error)
{
	std::shared_ptr<const PiperVoice> voice = PiperVoice::load(modelPath, configPath, error);
	if (!voice)
		return false;
	// Reached only after a successful load, so a failure leaves the language's earlier entry as it
	// was.
	neural[language] = std::make_shared<PiperVoiceWorker>(std::move(voice));
	return true;
}

SharedVoices::Engine SharedVoices::engineFor(const QString &language) const
{
	if (neural.count(language))
		return Engine::Piper;
	return VoiceCatalog::espeakSpeaks(language) ? Engine::Espeak : Engine::None;
}

const char *SharedVoices::engineName(Engine engine)
{
	switch (engine) {
	case Engine::Piper:
		return "piper";
	case Engine::Espeak:
		return "espeak";
	case Engine::None:
		break;
	}
	return "none";
}

SpeechSynthesizer *SharedVoices::synthesizerFor(const QString &language) const
{
	switch (engineFor(language)) {
	case Engine::Piper:
		// at() finds the entry because engineFor() has just seen it; the synthesizer shares
		// ownership of the worker.
		return new PiperSynthesizer(neural.at(language), nullptr);
	case Engine::Espeak:
		return new EspeakSynthesizer(language, nullptr);
	case Engine::None:
		break;
	}
	return nullptr;
}
