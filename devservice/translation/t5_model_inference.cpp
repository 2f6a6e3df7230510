// SPDX-License-Identifier: GPL-2.0-or-later
// Running a T5 model: the encoder over the prompt, then the decoder greedily.
#include "translation/t5_model.h"

#include <algorithm>
#include <cmath>

namespace {

// T5 was trained on inputs of 512 tokens; a caption is far shorter.
constexpr std::size_t kMaxPromptTokens = 512;
// The spare keeps the limit usable for very short prompts: one piece plus the end token gives 2 *
// 2 + 8 = 12 steps.
constexpr std::size_t kSpareTokens = 8;

// The residual sum after each sublayer. The target's size drives the loop, so the addend must be
// at least as long.
void addTo(std::vector<float> &target, const std::vector<float> &addend)
{
	for (std::size_t i = 0; i < target.size(); ++i)
		target[i] += addend[i];
}

// The tanh approximation of GELU that T5 1.1 was trained with ("gelu_new").
float gelu(float x)
{
	constexpr float kScale = 0.7978845608028654f; // √(2/π)
	return 0.5f * x * (1.0f + std::tanh(kScale * (x + 0.044715f * x * x * x)));
}

}

// Turns a distance (key position minus query position) into a row of the bias table: near
// distances get a row each, farther ones share rows that widen logarithmically. With 32 buckets
// and a maximum distance of 128, the two-way form has 16 per direction, the first 8 exact. A
// relative of 3 gives 16 + 3 = 19; 20 gives 8 + int(0.33 * 8) = 10, plus 16 = 26.
int T5Model::bucket(int relative, bool bidirectional) const
{
	int buckets = config.buckets;
	int result = 0;
	if (bidirectional) {
		buckets /= 2;
		if (relative > 0)
			result += buckets;
		relative = std::abs(relative);
	} else {
		// One-way, a key after the query falls into bucket 0 together with the query's own
		// position; only earlier keys are told apart.
		relative = std::max(-relative, 0);
	}
	const int exact = buckets / 2;
	if (relative < exact)
		return result + relative;
	const double logarithmic = std::log(double(relative) / exact) / std::log(double(config.maxDistance) / exact);
	// The cap keeps distances from the maximum onwards in the last bucket: at 128 of 128 the
	// logarithmic part is 1, which would be one past the end.
	return result + std::min(exact + int(logarithmic * (buckets - exact)), buckets - 1);
}

std::vector<float> T5Model::positionBias(const Tensor &table, int queries, int keys, int firstQuery,
					 bool bidirectional) const
{
	// Laid out as [head][query][key], the order in which attend() indexes it; change both
	// together.
	std::vector<float> bias(std::size_t(config.heads) * queries * keys);
	for (int query = 0; query < queries; ++query) {
		for (int key = 0; key < keys; ++key) {
			// firstQuery shifts the rows to their real positions: a single decoder query at
			// position 5 sees relatives from -5 to 0 rather than from 0 to 5.
			const int row = bucket(key - (firstQuery + query), bidirectional);
			for (int h = 0; h < config.heads; ++h)
				bias[(std::size_t(h) * queries + query) * keys + key] =
					table[std::size_t(row) * config.heads + h];
		}
	}
	return bias;
}

// Divides each row by its root mean square, then applies the learned weight. No mean is subtracted
// and no offset added; epsilon keeps an all-zero row from dividing by zero.
void T5Model::normalise(const Tensor &weight, const float *input, int rows, float *output) const
{
	const int width = config.dModel;
	for (int row = 0; row < rows; ++row) {
		const float *x = input + std::size_t(row) * width;
		float squares = 0.0f;
		for (int i = 0; i < width; ++i)
			squares += x[i] * x[i];
		const float scale = 1.0f / std::sqrt(squares / width + config.epsilon);
		for (int i = 0; i < width; ++i)
			output[std::size_t(row) * width + i] = x[i] * scale * weight[std::size_t(i)];
	}
}

// T5 does not scale the scores by 1/√d: its training folded that into the weights.
void T5Model::attend(const float *queries, int rows, const float *keys, const float *values, int length,
		     const float *bias, float *output) const
{
	const int inner = config.heads * config.dKv;
	std::vector<float> scores(static_cast<std::size_t>(length));
	for (int h = 0; h < config.heads; ++h) {
		for (int row = 0; row < rows; ++row) {
			// A row holds the heads side by side, dKv floats each, so head h starts h * dKv into
			// it. Keys, values and output share this layout.
			const float *q = queries + std::size_t(row) * inner + std::size_t(h) * config.dKv;
			float highest = -INFINITY;
			for (int key = 0; key < length; ++key) {
				const float *k = keys + std::size_t(key) * inner + std::size_t(h) * config.dKv;
				float score = 0.0f;
				for (int i = 0; i < config.dKv; ++i)
					score += q[i] * k[i];
				if (bias)
					score += bias[(std::size_t(h) * rows + row) * length + key];
				scores[std::size_t(key)] = score;
				highest = std::max(highest, score);
			}
			float sum = 0.0f;
			for (float &score : scores) {
				// Softmax with the highest score taken off first: the largest exponent is then 0,
				// so exp() cannot overflow on large scores and the sum is at least 1.
				score = std::exp(score - highest);
				sum += score;
			}
			float *out = output + std::size_t(row) * inner + std::size_t(h) * config.dKv;
			// Callers reuse their output buffer from layer to layer, so the previous sums must be
			// cleared before adding.
			std::fill(out, out + config.dKv, 0.0f);
			for (int key = 0; key < length; ++key) {
				const float weight = scores[std::size_t(key)] / sum;
				const float *v = values + std::size_t(key) * inner + std::size_t(h) * config.dKv;
				for (int i = 0; i < config.dKv; ++i)
					out[i] += weight * v[i];
			}
		}
	}
}

// Widens each row to dFf, applies the activation and projects back to dModel. In the gated form
// GELU applies to the first projection only; the second multiplies it unchanged.
void T5Model::feedForward(const FeedForward &weights, const float *input, int rows, float *output) const
{
	std::vector<float> hidden(std::size_t(rows) * config.dFf);
	weights.in.multiply(input, rows, hidden.data(), *split);
	if (config.gated) {
		std::vector<float> gate(hidden.size());
		weights.gate.multiply(input, rows, gate.data(), *split);
		for (std::size_t i = 0; i < hidden.size(); ++i)
			hidden[i] = gelu(hidden[i]) * gate[i];
	} else {
		for (float &value : hidden)
			value = std::max(value, 0.0f);
	}
	weights.out.multiply(hidden.data(), rows, output, *split);
}

T5Model::Tensor T5Model::encode(const std::vector<int> &tokens) const
{
	const int rows = int(tokens.size());
	const int width = config.dModel;
	const int inner = config.heads * config.dKv;
	Tensor x(std::size_t(rows) * width);
	for (int row = 0; row < rows; ++row)
		embedding.copyRow(tokens[std::size_t(row)], x.data() + std::ptrdiff_t(row) * width);
	// Computed once and shared by every layer, as it depends only on the positions and the one
	// encoder table.
	const std::vector<float> bias = positionBias(encoderBias, rows, rows, 0, true);
	Tensor normed(x.size()), q(std::size_t(rows) * inner), k(q.size()), v(q.size()), mixed(q.size()), out(x.size());
	for (const EncoderLayer &layer : encoderLayers) {
		// Each sublayer reads a normalised copy while x keeps the running sum unnormalised; only
		// the final norm below is applied to the sum that leaves the encoder.
		normalise(layer.attentionNorm, x.data(), rows, normed.data());
		layer.attention.q.multiply(normed.data(), rows, q.data(), *split);
		layer.attention.k.multiply(normed.data(), rows, k.data(), *split);
		layer.attention.v.multiply(normed.data(), rows, v.data(), *split);
		attend(q.data(), rows, k.data(), v.data(), rows, bias.data(), mixed.data());
		layer.attention.o.multiply(mixed.data(), rows, out.data(), *split);
		addTo(x, out);
		normalise(layer.feedForwardNorm, x.data(), rows, normed.data());
		feedForward(layer.feedForward, normed.data(), rows, out.data());
		addTo(x, out);
	}
	normalise(encoderFinalNorm, x.data(), rows, normed.data());
	return normed;
}

// Projects the encoder's output into each decoder layer's cross keys and values once, since they
// stay the same for every generated token. The self-attention caches get one empty slot per layer,
// which decodeStep() fills.
T5Model::DecoderState T5Model::startDecoder(const Tensor &encoded, int encodedLength) const
{
	const int inner = config.heads * config.dKv;
	DecoderState state;
	state.keys.resize(decoderLayers.size());
	state.values.resize(decoderLayers.size());
	for (const DecoderLayer &layer : decoderLayers) {
		Tensor keys(std::size_t(encodedLength) * inner), values(keys.size());
		layer.cross.k.multiply(encoded.data(), encodedLength, keys.data(), *split);
		layer.cross.v.multiply(encoded.data(), encodedLength, values.data(), *split);
		state.crossKeys.push_back(std::move(keys));
		state.crossValues.push_back(std::move(values));
	}
	return state;
}

int T5Model::decodeStep(int token, DecoderState *state) const
{
	const int width = config.dModel;
	const int inner = config.heads * config.dKv;
	// The token's zero-based position. Once its key and value are appended, each layer's cache
	// holds position + 1 rows, the length given to attend() and positionBias().
	const int position = state->length++;
	const int encodedLength = int(state->crossKeys.front().size() / std::size_t(inner));
	Tensor x(static_cast<std::size_t>(width));
	embedding.copyRow(token, x.data());
	const std::vector<float> bias = positionBias(decoderBias, 1, position + 1, position, false);
	Tensor normed(static_cast<std::size_t>(width)), q(static_cast<std::size_t>(inner)), k(q.size()), v(q.size()),
		mixed(q.size()), out(static_cast<std::size_t>(width));
	for (std::size_t i = 0; i < decoderLayers.size(); ++i) {
		const DecoderLayer &layer = decoderLayers[i];
		normalise(layer.attentionNorm, x.data(), 1, normed.data());
		layer.attention.q.multiply(normed.data(), 1, q.data(), *split);
		layer.attention.k.multiply(normed.data(), 1, k.data(), *split);
		layer.attention.v.multiply(normed.data(), 1, v.data(), *split);
		// Appended before attending, so the token also attends to itself. No causal mask is
		// needed, because the cache never holds a later token.
		state->keys[i].insert(state->keys[i].end(), k.begin(), k.end());
		state->values[i].insert(state->values[i].end(), v.begin(), v.end());
		attend(q.data(), 1, state->keys[i].data(), state->values[i].data(), position + 1, bias.data(),
		       mixed.data());
		layer.attention.o.multiply(mixed.data(), 1, out.data(), *split);
		addTo(x, out);
		normalise(layer.crossNorm, x.data(), 1, normed.data());
		layer.cross.q.multiply(normed.data(), 1, q.data(), *split);
		// Cross-attention takes no position bias, and its keys and values come from the state, so
		// only the query is computed here.
		attend(q.data(), 1, state->crossKeys[i].data(), state->crossValues[i].data(), encodedLength, nullptr,
		       mixed.data());
		layer.cross.o.multiply(mixed.data(), 1, out.data(), *split);
		addTo(x, out);
		normalise(layer.feedForwardNorm, x.data(), 1, normed.data());
		feedForward(layer.feedForward, normed.data(), 1, out.data());
		addTo(x, out);
	}
	normalise(decoderFinalNorm, x.data(), 1, normed.data());
	// A tied head reads the embedding, scaled back by 1/√d as T5 1.0 was trained.
	if (config.tied) {
		const float scale = 1.0f / std::sqrt(float(width));
		for (float &value : normed)
			value *= scale;
	}
	// Only the vocabulary's own pieces: the sentinel tokens above it are no text.
	const int pieceCount = std::min(config.vocabulary, vocabulary.size());
	std::vector<float> logits(static_cast<std::size_t>(pieceCount));
	(config.tied ? embedding : head).multiply(normed.data(), 1, logits.data(), pieceCount, *split);
	// The unknown piece is no text either: the next best piece spells the word as the vocabulary can.
	logits[std::size_t(vocabulary.unknown())] = -INFINITY;
	// The index is the token id itself, as the logits start at piece 0. Of equal scores the lowest
	// id wins.
	return int(std::max_element(logits.begin(), logits.end()) - logits.begin());
}

QString T5Model::generate(const QString &prompt) const
{
	std::vector<int> tokens = vocabulary.encode(prompt);
	// Cut before the end token is added, so that even a shortened prompt still closes with it; the
	// encoder sees at most 513 tokens.
	tokens.resize(std::min(tokens.size(), kMaxPromptTokens));
	tokens.push_back(config.endToken);
	// A translation is rarely twice as long as its source: a model caught in a loop stops there.
	const int maxTokens = int(2 * tokens.size() + kSpareTokens);
	const Tensor encoded = encode(tokens);
	DecoderState state = startDecoder(encoded, int(tokens.size()));
	std::vector<int> answer;
	int token = config.startToken;
	// Each step feeds back the token chosen before it, beginning with the start token, which never
	// enters the answer. The end token stops the loop and is left out as well.
	while (int(answer.size()) < maxTokens) {
		token = decodeStep(token, &state);
		if (token == config.endToken)
			break;
		answer.push_back(token);
	}
	return vocabulary.decode(answer);
}
