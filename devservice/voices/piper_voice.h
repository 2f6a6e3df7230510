// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "voices/espeak_phonemizer.h"
#include "voices/piper_voice_config.h"

namespace Ort {
struct Session;
}

// One Piper voice loaded once: its settings and its ONNX model on the
// service's one onnxruntime environment. Loading and every call are
// thread-safe (the model runs concurrent calls; the phonemes take
// EspeakPhonemizer's lock), but PiperVoiceWorker is how sessions share it.
class PiperVoice {
public:
	// modelPath: the voice's .onnx; configPath: its .onnx.json. Empty, with a
	// one-line reason naming the file, when either is missing or unusable.
	static std::unique_ptr<PiperVoice> load(const QString &modelPath, const QString &configPath, QString *error);
	~PiperVoice();

	int sampleRate() const { return settings.sampleRate; }
	const PiperVoiceConfig &config() const { return settings; }

	// The phonemes of each sentence with something to say; false on a fault of libespeak-ng.
	bool phonemize(const QString &text, std::vector<EspeakPhonemizer::Phonemes> *sentences, QString *error) const;
	// The model's input for one sentence, as Piper builds it: "^", then each
	// phoneme followed by the pad "_", then "$". Phonemes the voice has no id for are left out.
	std::vector<int64_t> ids(const EspeakPhonemizer::Phonemes &phonemes) const;
	// One sentence's speech as 16-bit PCM at sampleRate(), its loudest sample
	// at full scale as Piper scales it; empty, with the reason, on a fault.
	QByteArray speak(const std::vector<int64_t> &ids, QString *error) const;

private:
	PiperVoice(PiperVoiceConfig config, std::unique_ptr<Ort::Session> session);
	static bool checkInputs(Ort::Session &session, const PiperVoiceConfig &config, QString *error);

	PiperVoiceConfig settings;
	std::unique_ptr<Ort::Session> model;
};
