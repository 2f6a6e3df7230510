// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include <onnxruntime_cxx_api.h>

#include "recognition/log_mel_spectrogram.h"
#include "recognition/whisper_tokenizer.h"

// A Whisper model exported to ONNX (an encoder and a decoder merged with its
// key/value cache, as the onnx-community/whisper-* and Xenova/whisper-*
// exports are), loaded once and shared by every session: transcribe() only
// reads the model, and onnxruntime runs one session from several threads, so
// it may be called from any thread.
class WhisperModel {
public:
	// The model's local files (fetching them is not the model's business).
	struct Files {
		QString encoder;
		QString decoder;
		QString config;
		QString generationConfig;
		QString vocabulary;
		QString addedTokens;

		// The files in a model's folder (a hub snapshot or a folder the user names).
		static Files inFolder(const QString &folder);
		QStringList all() const;
	};

	// Null, with one line saying which file is missing or unreadable, when the model cannot be loaded.
	static std::unique_ptr<WhisperModel> load(const Files &files, QString *error);

	// The token of a spoken language ("en", "pt-BR" as "pt"), or -1 when Whisper does not know it.
	int64_t languageToken(const QString &code) const;
	// What is said in up to 30 s of 16 kHz samples (-1 to 1) in the language
	// of that token; empty, with the reason in error, when inference fails.
	// run: the inference's options; another thread may stop it with
	// run.SetTerminate(), which makes it fail.
	QString transcribe(const std::vector<float> &samples, int64_t language, Ort::RunOptions &run,
			   QString *error) const;

private:
	struct Layout {
		int layers = 0;
		int heads = 0;
		int headSize = 0;
	};

	WhisperModel() = default;
	bool readConfig(const Files &files, QString *error);
	bool readNames(QString *error);
	std::vector<float> encode(const std::vector<float> &samples, Ort::RunOptions &run) const;
	std::vector<int64_t> decode(std::vector<float> &encoded, int64_t language, size_t mostTokens,
				    Ort::RunOptions &run) const;
	int64_t bestToken(const float *logits, bool first) const;

	LogMelSpectrogram melSpectrogram;
	WhisperTokenizer tokenizer;
	std::unique_ptr<Ort::Session> encoder;
	std::unique_ptr<Ort::Session> decoder;
	Layout layout;
	int64_t vocabularySize = 0;
	int64_t endOfText = -1;
	std::vector<int64_t> prompt;    // <|startoftranscript|>, the language's place, <|transcribe|>, <|notimestamps|>
	std::vector<bool> blocked;      // never chosen: generation_config's suppress_tokens and every special token
	std::vector<bool> blockedFirst; // neither as the first token: its begin_suppress_tokens
	std::vector<std::string> decoderInputs;
	std::vector<std::string> decoderOutputs;
	std::string encoderInput;
	std::string encoderOutput;
};
