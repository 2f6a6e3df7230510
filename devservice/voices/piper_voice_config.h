// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <QString>

// What a Piper voice's .onnx.json says about its model: the rate it speaks
// at, the espeak-ng voice that gives its phonemes, the id of each phoneme,
// the inference scales it was trained with and its number of speakers.
struct PiperVoiceConfig {
	int sampleRate = 0;
	QString espeakVoice;
	// Each phoneme (one code point, as Piper splits them) to its model ids.
	std::unordered_map<char32_t, std::vector<int64_t>> phonemeIds;
	float noiseScale = 0.667f;
	float lengthScale = 1.0f;
	float noiseW = 0.8f;
	int speakers = 1;

	// False, with a one-line reason in error, when the file is unreadable or
	// lacks what the model needs.
	static bool load(const QString &path, PiperVoiceConfig *config, QString *error);
	static bool parse(const QByteArray &json, PiperVoiceConfig *config, QString *error);
};
