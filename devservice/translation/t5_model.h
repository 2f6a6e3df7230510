// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "translation/bf16_matrix.h"
#include "translation/row_split.h"
#include "translation/t5_vocabulary.h"

class SafetensorsFile;

// A T5 encoder-decoder, its matrices held as bfloat16 (the rest, norms and
// position biases, as 32-bit floats), from a model folder as
// the hub serves it (config.json, model.safetensors, spiece.model): T5 1.0
// (ReLU feed-forward, the head tied to the embedding and scaled) and T5 1.1 /
// Flan-T5 (gated GELU, a head of its own). Text in, text out, greedily: the
// encoder runs once, the decoder one token at a time over a key/value cache.
//
// Not thread-safe: one thread at a time runs generate() (the engine's worker).
class T5Model {
public:
	T5Model() = default;
	T5Model(const T5Model &) = delete;
	T5Model &operator=(const T5Model &) = delete;

	// Loads the three files from folder; a missing or corrupt file is one error naming it.
	bool load(const QString &folder, QString *error);
	// The threads a product of one row with a matrix is shared out over (1 at first).
	void useThreads(int threads);

	// The decoded answer to a prompt (e.g. "translate English to German: ..."),
	// at most about twice the prompt's length; empty when the model answered nothing.
	QString generate(const QString &prompt) const;
	// The weights' size in bytes, as held.
	qint64 weightBytes() const;

private:
	struct Config {
		int dModel = 0;
		int dKv = 0;
		int dFf = 0;
		int heads = 0;
		int encoderLayers = 0;
		int decoderLayers = 0;
		int vocabulary = 0;
		int buckets = 32;
		int maxDistance = 128;
		float epsilon = 1e-6f;
		bool gated = false;
		bool tied = true;
		int endToken = 1;
		int startToken = 0;
	};
	using Tensor = std::vector<float>;
	struct Attention {
		Bf16Matrix q, k, v, o;
	};
	struct FeedForward {
		Bf16Matrix in, gate, out; // gate only in the gated form
	};
	struct EncoderLayer {
		Tensor attentionNorm;
		Attention attention;
		Tensor feedForwardNorm;
		FeedForward feedForward;
	};
	struct DecoderLayer {
		Tensor attentionNorm;
		Attention attention;
		Tensor crossNorm;
		Attention cross;
		Tensor feedForwardNorm;
		FeedForward feedForward;
	};
	// The decoder's growing state: each layer's keys and values so far, and the
	// encoder's keys and values each layer attends to.
	struct DecoderState {
		std::vector<Tensor> keys, values, crossKeys, crossValues;
		int length = 0;
	};

	bool readConfig(const QString &path, QString *error);
	bool readWeights(const SafetensorsFile &weights, QString *error);
	bool readAttention(const SafetensorsFile &weights, const QString &prefix, Attention *attention, QString *error);
	bool readFeedForward(const SafetensorsFile &weights, const QString &prefix, FeedForward *feedForward,
			     QString *error);

	Tensor encode(const std::vector<int> &tokens) const;
	DecoderState startDecoder(const Tensor &encoded, int encodedLength) const;
	// The next token after the given one, the state then holding it too.
	int decodeStep(int token, DecoderState *state) const;
	void feedForward(const FeedForward &weights, const float *input, int rows, float *output) const;
	void normalise(const Tensor &weight, const float *input, int rows, float *output) const;
	// Each head's attention of rows queries over length keys and values
	// (rows × inner each), plus bias[head][query][key] when bias is given.
	void attend(const float *queries, int rows, const float *keys, const float *values, int length,
		    const float *bias, float *output) const;
	std::vector<float> positionBias(const Tensor &table, int queries, int keys, int firstQuery,
					bool bidirectional) const;
	int bucket(int relative, bool bidirectional) const;

	Config config;
	Bf16Matrix embedding;
	Bf16Matrix head; // empty when tied to the embedding
	std::vector<EncoderLayer> encoderLayers;
	std::vector<DecoderLayer> decoderLayers;
	Tensor encoderBias, decoderBias, encoderFinalNorm, decoderFinalNorm;
	T5Vocabulary vocabulary;
	std::unique_ptr<RowSplit> split = std::make_unique<RowSplit>(1);
};
