// SPDX-License-Identifier: GPL-2.0-or-later
// Loading a T5 model: its configuration, weights and vocabulary.
#include "translation/t5_model.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include "translation/safetensors_file.h"

namespace {

// Fills a T5Model from the three files of its folder. The configuration comes first, because its
// sizes give the shape that every weight tensor is then checked against; a file whose tensors
// disagree with it is refused with a reason. The layers are read block by block through
// readAttention() and readFeedForward(), which the encoder and the decoder share. useThreads()
// sets up the threads for the matrix products separately, and weightBytes() adds up what was read.
constexpr const char *kConfigFile = "config.json";
constexpr const char *kWeightsFile = "model.safetensors";
constexpr const char *kVocabularyFile = "spiece.model";

// A missing key or a value that is not a whole number gives the fallback, while zero or a negative
// number gives 0. For keys whose fallback is 0, readConfig() thus needs to test for 0 alone.
int positiveInt(const QJsonObject &object, const char *key, int fallback)
{
	const int value = object.value(QLatin1String(key)).toInt(fallback);
	return value > 0 ? value : 0;
}

}

// A failure can leave some members filled, so a model that returned false is to be thrown away, as
// T5Engine::load() does.
bool T5Model::load(const QString &folder, QString *error)
{
	const QDir dir(folder);
	if (!readConfig(dir.filePath(QLatin1String(kConfigFile)), error))
		return false;
	if (!vocabulary.load(dir.filePath(QLatin1String(kVocabularyFile)), error))
		return false;
	// Local on purpose: the mapping ends with this call, since the weights have been copied or
	// converted into the model's own memory.
	SafetensorsFile weights;
	if (!weights.open(dir.filePath(QLatin1String(kWeightsFile)), error) || !readWeights(weights, error))
		return false;
	return true;
}

// The count includes the calling thread, so 4 starts 3 helpers. A second call destroys the earlier
// split and joins its helpers, so it must not come during a product.
void T5Model::useThreads(int threads)
{
	split = std::make_unique<RowSplit>(threads);
}

bool T5Model::readConfig(const QString &path, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
		return false;
	}
	// A file that is not JSON gives an empty object here; its sizes all come out as 0 and are
	// refused below.
	const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
	config.dModel = positiveInt(object, "d_model", 0);
	config.dKv = positiveInt(object, "d_kv", 0);
	config.dFf = positiveInt(object, "d_ff", 0);
	config.heads = positiveInt(object, "num_heads", 0);
	config.encoderLayers = positiveInt(object, "num_layers", 0);
	// Configurations that name only num_layers get as many decoder layers as encoder layers.
	config.decoderLayers = positiveInt(object, "num_decoder_layers", config.encoderLayers);
	config.vocabulary = positiveInt(object, "vocab_size", 0);
	config.buckets = positiveInt(object, "relative_attention_num_buckets", config.buckets);
	config.maxDistance = positiveInt(object, "relative_attention_max_distance", config.maxDistance);
	config.epsilon = float(object.value(QLatin1String("layer_norm_epsilon")).toDouble(config.epsilon));
	config.endToken = object.value(QLatin1String("eos_token_id")).toInt(config.endToken);
	config.startToken = object.value(QLatin1String("decoder_start_token_id")).toInt(config.startToken);
	// When tied, the model has no output matrix of its own: readWeights() does not look for
	// lm_head.weight and head stays empty.
	config.tied = object.value(QLatin1String("tie_word_embeddings")).toBool(true);
	const QString feedForward = object.value(QLatin1String("feed_forward_proj")).toString(QStringLiteral("relu"));
	// Decides which tensors readFeedForward() asks for: two input matrices when gated, one for
	// relu.
	config.gated = feedForward == QLatin1String("gated-gelu");
	if (!config.gated && feedForward != QLatin1String("relu")) {
		*error = QStringLiteral("%1: the feed-forward \"%2\" is neither relu nor gated-gelu")
				 .arg(path, feedForward);
		return false;
	}
	// The sizes without a default are 0 when missing or not positive. The distance must exceed a
	// quarter of the buckets: with 32 buckets, 8 is refused and 9 passes.
	if (!config.dModel || !config.dKv || !config.dFf || !config.heads || !config.encoderLayers ||
	    !config.decoderLayers || !config.vocabulary || config.maxDistance <= config.buckets / 4) {
		*error = QStringLiteral("%1 is not the configuration of a T5 model").arg(path);
		return false;
	}
	return true;
}

bool T5Model::readAttention(const SafetensorsFile &weights, const QString &prefix, Attention *attention, QString *error)
{
	// The heads together need not be as wide as the model: 6 heads of 64 give 384 beside a dModel
	// of 512. Then q, k and v are 384 × 512 and o, which leads back, is 512 × 384. Widened before
	// multiplying, so that the product cannot overflow an int.
	const qint64 inner = qint64(config.heads) * config.dKv;
	const QList<qint64> in{inner, config.dModel};
	// The chain stops at the first tensor that fails, so error speaks of that one.
	return weights.read(prefix + QLatin1String("q.weight"), in, &attention->q, error) &&
	       weights.read(prefix + QLatin1String("k.weight"), in, &attention->k, error) &&
	       weights.read(prefix + QLatin1String("v.weight"), in, &attention->v, error) &&
	       weights.read(prefix + QLatin1String("o.weight"), {config.dModel, inner}, &attention->o, error);
}

bool T5Model::readFeedForward(const SafetensorsFile &weights, const QString &prefix, FeedForward *feedForward,
			      QString *error)
{
	// Stored as outputs × inputs: the input matrices widen dModel to dFf, and wo.weight leads
	// back.
	const QList<qint64> in{config.dFf, config.dModel};
	// Without gating the single input matrix goes into in and gate is left untouched, which
	// weightBytes() relies on when it adds gate's size for either kind.
	const bool inputs =
		config.gated
			? weights.read(prefix + QLatin1String("wi_0.weight"), in, &feedForward->in, error) &&
				  weights.read(prefix + QLatin1String("wi_1.weight"), in, &feedForward->gate, error)
			: weights.read(prefix + QLatin1String("wi.weight"), in, &feedForward->in, error);
	return inputs &&
	       weights.read(prefix + QLatin1String("wo.weight"), {config.dModel, config.dFf}, &feedForward->out, error);
}

bool T5Model::readWeights(const SafetensorsFile &weights, QString *error)
{
	const QList<qint64> norm{config.dModel};
	// One row per distance bucket, one column per head. Each stack has a single such table, stored
	// under its block 0, so it is read here and not in the loops over the layers.
	const QList<qint64> bias{config.buckets, config.heads};
	if (!weights.read(QStringLiteral("shared.weight"), {config.vocabulary, config.dModel}, &embedding, error) ||
	    (!config.tied &&
	     !weights.read(QStringLiteral("lm_head.weight"), {config.vocabulary, config.dModel}, &head, error)) ||
	    !weights.read(QStringLiteral("encoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight"), bias,
			  &encoderBias, error) ||
	    !weights.read(QStringLiteral("decoder.block.0.layer.0.SelfAttention.relative_attention_bias.weight"), bias,
			  &decoderBias, error) ||
	    !weights.read(QStringLiteral("encoder.final_layer_norm.weight"), norm, &encoderFinalNorm, error) ||
	    !weights.read(QStringLiteral("decoder.final_layer_norm.weight"), norm, &decoderFinalNorm, error))
		return false;
	// Sized before the loop, so the addresses handed to the readers stay valid while the layers
	// are filled.
	encoderLayers.resize(std::size_t(config.encoderLayers));
	for (int i = 0; i < config.encoderLayers; ++i) {
		const QString block = QStringLiteral("encoder.block.%1.layer.").arg(i);
		EncoderLayer &layer = encoderLayers[std::size_t(i)];
		if (!weights.read(block + QLatin1String("0.layer_norm.weight"), norm, &layer.attentionNorm, error) ||
		    !readAttention(weights, block + QLatin1String("0.SelfAttention."), &layer.attention, error) ||
		    !weights.read(block + QLatin1String("1.layer_norm.weight"), norm, &layer.feedForwardNorm, error) ||
		    !readFeedForward(weights, block + QLatin1String("1.DenseReluDense."), &layer.feedForward, error))
			return false;
	}
	decoderLayers.resize(std::size_t(config.decoderLayers));
	for (int i = 0; i < config.decoderLayers; ++i) {
		// A decoder block has three parts where an encoder block has two: the attention to the
		// encoder's output takes number 1, which moves the feed-forward from 1 to 2.
		const QString block = QStringLiteral("decoder.block.%1.layer.").arg(i);
		DecoderLayer &layer = decoderLayers[std::size_t(i)];
		if (!weights.read(block + QLatin1String("0.layer_norm.weight"), norm, &layer.attentionNorm, error) ||
		    !readAttention(weights, block + QLatin1String("0.SelfAttention."), &layer.attention, error) ||
		    !weights.read(block + QLatin1String("1.layer_norm.weight"), norm, &layer.crossNorm, error) ||
		    !readAttention(weights, block + QLatin1String("1.EncDecAttention."), &layer.cross, error) ||
		    !weights.read(block + QLatin1String("2.layer_norm.weight"), norm, &layer.feedForwardNorm, error) ||
		    !readFeedForward(weights, block + QLatin1String("2.DenseReluDense."), &layer.feedForward, error))
			return false;
	}
	return true;
}

// Counts values, not bytes, in two sums, because the matrices are held in 2 bytes a value and the
// biases and norms in 4. Empty matrices, such as head in a tied model, add nothing. The vocabulary
// is not included.
qint64 T5Model::weightBytes() const
{
	qint64 matrices = qint64(embedding.size() + head.size());
	qint64 floats =
		qint64(encoderBias.size() + decoderBias.size() + encoderFinalNorm.size() + decoderFinalNorm.size());
	const auto attention = [](const Attention &a) { return a.q.size() + a.k.size() + a.v.size() + a.o.size(); };
	const auto feedForward = [](const FeedForward &f) { return f.in.size() + f.gate.size() + f.out.size(); };
	for (const EncoderLayer &layer : encoderLayers) {
		floats += qint64(layer.attentionNorm.size() + layer.feedForwardNorm.size());
		matrices += qint64(attention(layer.attention) + feedForward(layer.feedForward));
	}
	for (const DecoderLayer &layer : decoderLayers) {
		floats += qint64(layer.attentionNorm.size() + layer.crossNorm.size() + layer.feedForwardNorm.size());
		matrices +=
			qint64(attention(layer.attention) + attention(layer.cross) + feedForward(layer.feedForward));
	}
	// A 512 × 512 matrix adds 262144 values or 524288 bytes, a norm of 512 floats 2048 bytes.
	return floats * qint64(sizeof(float)) + matrices * qint64(sizeof(std::uint16_t));
}
