// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/whisper_model.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "common/onnx_environment.h"

namespace {

// The decoder's window is 448 tokens, the prompt's 4 among them; Whisper's own
// decoding stops at half of it. A second of speech rarely needs more than a
// dozen tokens: a longer run is the model repeating itself, and is cut.
constexpr size_t kMostTokens = 224;
constexpr size_t kTokensPerSecond = 12;
constexpr size_t kSpareTokens = 16;
// Place of the language token in the prompt: readConfig leaves -1 there and decode puts the
// session's language in its own copy.
constexpr size_t kLanguageSlot = 1;
constexpr int64_t kEncodedFrames = LogMelSpectrogram::kFrames / 2;

// Writes error only on failure, so a caller can read several files and then test once whether
// error is still empty; it has to be empty beforehand.
QJsonObject readJson(const QString &path, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
		return {};
	}
	const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
	if (!document.isObject())
		*error = QStringLiteral("%1 is not a JSON object").arg(path);
	return document.object();
}

std::vector<std::string> namesOf(Ort::Session &session, bool inputs)
{
	Ort::AllocatorWithDefaultOptions allocator;
	std::vector<std::string> names;
	const size_t count = inputs ? session.GetInputCount() : session.GetOutputCount();
	// Each name is copied into a string at once, because the allocated one is freed at the end of
	// the statement.
	for (size_t i = 0; i < count; ++i)
		names.emplace_back(inputs ? session.GetInputNameAllocated(i, allocator).get()
					  : session.GetOutputNameAllocated(i, allocator).get());
	return names;
}

// The pointers borrow from names, which must outlive them and stay unchanged meanwhile.
std::vector<const char *> pointersTo(const std::vector<std::string> &names)
{
	std::vector<const char *> pointers;
	for (const std::string &name : names)
		pointers.push_back(name.c_str());
	return pointers;
}

bool startsWith(const std::string &text, const char *prefix)
{
	return text.rfind(prefix, 0) == 0;
}

const Ort::MemoryInfo &cpuMemory()
{
	static const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
	return memory;
}

}

WhisperModel::Files WhisperModel::Files::inFolder(const QString &folder)
{
	const QDir dir(folder);
	return Files{dir.filePath(QStringLiteral("onnx/encoder_model.onnx")),
		     dir.filePath(QStringLiteral("onnx/decoder_model_merged.onnx")),
		     dir.filePath(QStringLiteral("config.json")),
		     dir.filePath(QStringLiteral("generation_config.json")),
		     dir.filePath(QStringLiteral("vocab.json")),
		     dir.filePath(QStringLiteral("added_tokens.json"))};
}

QStringList WhisperModel::Files::all() const
{
	return {encoder, decoder, config, generationConfig, vocabulary, addedTokens};
}

// Goes from cheap to costly: file presence, tokenizer and configuration, then the two sessions,
// and last their input and output names, which need the sessions open. A failure at any step
// returns null with the reason in error, and the half-built model is freed.
std::unique_ptr<WhisperModel> WhisperModel::load(const Files &files, QString *error)
{
	for (const QString &path : files.all()) {
		if (!QFileInfo(path).isFile()) {
			*error = QStringLiteral("the Whisper model has no file %1").arg(path);
			return {};
		}
	}
	std::unique_ptr<WhisperModel> model(new WhisperModel);
	QString reason;
	if (!model->tokenizer.load(files.vocabulary, files.addedTokens, &reason) ||
	    !model->readConfig(files, &reason)) {
		*error = QStringLiteral("cannot load the Whisper model: %1").arg(reason);
		return {};
	}
	using Inputs = OnnxEnvironment::Inputs;
	// The encoder is given the same 1 × 80 × 3000 input each time, while the decoder's token count
	// and cache length change between steps.
	for (const auto &[session, path, inputs] : {std::tuple{&model->encoder, files.encoder, Inputs::FixedShape},
						    {&model->decoder, files.decoder, Inputs::VaryingShape}}) {
		*session = OnnxEnvironment::instance().open(path, inputs, &reason);
		if (!*session) {
			*error = QStringLiteral("cannot open the Whisper model file %1: %2").arg(path, reason);
			return {};
		}
	}
	if (!model->readNames(&reason)) {
		*error = QStringLiteral("the Whisper model %1 is not a merged decoder with a cache: %2")
				 .arg(files.decoder, reason);
		return {};
	}
	return model;
}

bool WhisperModel::readConfig(const Files &files, QString *error)
{
	const QJsonObject config = readJson(files.config, error);
	const QJsonObject generation = readJson(files.generationConfig, error);
	if (!error->isEmpty())
		return false;
	layout.layers = config.value(QStringLiteral("decoder_layers")).toInt();
	layout.heads = config.value(QStringLiteral("decoder_attention_heads")).toInt();
	// Zero heads gives size 0 instead of a division by zero, and the check below then refuses the
	// model. A width of 512 with 8 heads gives 64.
	layout.headSize = layout.heads > 0 ? config.value(QStringLiteral("d_model")).toInt() / layout.heads : 0;
	vocabularySize = config.value(QStringLiteral("vocab_size")).toInt();
	endOfText = generation.value(QStringLiteral("eos_token_id")).toInt(-1);
	prompt = {tokenizer.special(QStringLiteral("<|startoftranscript|>")), -1,
		  tokenizer.special(QStringLiteral("<|transcribe|>")),
		  tokenizer.special(QStringLiteral("<|notimestamps|>"))};
	if (layout.layers <= 0 || layout.headSize <= 0 || endOfText < 0 || endOfText >= vocabularySize ||
	    std::any_of(
		    prompt.begin(), prompt.end(), [&](int64_t token) { return token >= vocabularySize; }) ||
	    prompt[0] < 0 || prompt[2] < 0 || prompt[3] < 0) {
		*error = QStringLiteral("%1 or %2 does not describe a multilingual Whisper model")
				 .arg(files.config, files.generationConfig);
		return false;
	}
	// Without timestamps, nothing past the end of text is ever chosen.
	blocked.assign(size_t(vocabularySize), false);
	// With an end of text of 5 and a vocabulary of 8, tokens 6 and 7 are blocked and 5 stays
	// allowed. The copy for the first token is taken after this, so it starts with the same
	// blocks.
	std::fill(blocked.begin() + endOfText + 1, blocked.end(), true);
	blockedFirst = blocked;
	for (const QJsonValue token : generation.value(QStringLiteral("suppress_tokens")).toArray()) {
		if (token.toInt(-1) >= 0 && token.toInt() < vocabularySize)
			blocked[size_t(token.toInt())] = blockedFirst[size_t(token.toInt())] = true;
	}
	// These are blocked only as the first token heard; later steps use the other table. Ids
	// outside the vocabulary are skipped, as they would index past its end.
	for (const QJsonValue token : generation.value(QStringLiteral("begin_suppress_tokens")).toArray()) {
		if (token.toInt(-1) >= 0 && token.toInt() < vocabularySize)
			blockedFirst[size_t(token.toInt())] = true;
	}
	return true;
}

bool WhisperModel::readNames(QString *error)
{
	const std::vector<std::string> encoderInputs = namesOf(*encoder, true);
	const std::vector<std::string> encoderOutputs = namesOf(*encoder, false);
	if (encoderInputs.size() != 1 || encoderOutputs.empty()) {
		*error = QStringLiteral("the encoder has %1 inputs").arg(encoderInputs.size());
		return false;
	}
	encoderInput = encoderInputs.front();
	encoderOutput = encoderOutputs.front();
	decoderInputs = namesOf(*decoder, true);
	decoderOutputs = namesOf(*decoder, false);
	const auto past = std::count_if(decoderInputs.begin(), decoderInputs.end(),
					[](const std::string &name) { return startsWith(name, "past_key_values."); });
	const bool merged = std::find(decoderInputs.begin(), decoderInputs.end(), "use_cache_branch") !=
			    decoderInputs.end();
	// Each layer caches a key and a value for both the decoder's own attention and that over the
	// encoder, so 4 layers need 16 inputs. The logits must come first, because decode reads them
	// from the first output and treats the rest as cache.
	if (!merged || past != 4 * layout.layers || decoderOutputs.empty() || decoderOutputs.front() != "logits") {
		*error = QStringLiteral("%1 cache inputs for %2 layers").arg(past).arg(layout.layers);
		return false;
	}
	return true;
}

// Only the part before the first hyphen counts: "en-US" becomes "en" and looks up "<|en|>". An
// empty code gives -1.
int64_t WhisperModel::languageToken(const QString &code) const
{
	const QString language = code.section(QLatin1Char('-'), 0, 0).toLower();
	if (language.isEmpty())
		return -1;
	return tokenizer.special(QStringLiteral("<|%1|>").arg(language));
}

QString WhisperModel::transcribe(const std::vector<float> &samples, int64_t language, Ort::RunOptions &run,
				 QString *error) const
{
	try {
		std::vector<float> encoded = encode(samples, run);
		// Rounded up past the last whole second, so even a short clip gets an allowance. 5 s of
		// audio counts as 6 and may give 16 + 12 × 6 = 88 tokens; from 17 s on, the cap of 224
		// applies.
		const size_t seconds = samples.size() / LogMelSpectrogram::kSampleRate + 1;
		return tokenizer.decode(decode(encoded, language,
					       std::min(kMostTokens, kSpareTokens + kTokensPerSecond * seconds), run));
	} catch (const Ort::Exception &e) {
		*error = QStringLiteral("Whisper inference failed: %1").arg(QString::fromUtf8(e.what()));
		return {};
	}
}

std::vector<float> WhisperModel::encode(const std::vector<float> &samples, Ort::RunOptions &run) const
{
	std::vector<float> features = melSpectrogram.compute(samples.data(), samples.size());
	const int64_t shape[] = {1, LogMelSpectrogram::kBands, LogMelSpectrogram::kFrames};
	// The tensor borrows the features' memory without copying, so they must live until the run is
	// over.
	Ort::Value input = Ort::Value::CreateTensor<float>(cpuMemory(), features.data(), features.size(), shape, 3);
	const char *inputName = encoderInput.c_str();
	const char *outputName = encoderOutput.c_str();
	std::vector<Ort::Value> output = encoder->Run(run, &inputName, &input, 1, &outputName, 1);
	const float *data = output.front().GetTensorData<float>();
	// Copied out because the output tensor, which owns this memory, is freed on return.
	return std::vector<float>(data, data + output.front().GetTensorTypeAndShapeInfo().GetElementCount());
}

// Greedy decoding: the first step feeds the whole prompt with an empty cache, each later one only
// the token just chosen, with the cache standing for all before it. Ends at the end of text or
// after mostTokens, and returns neither prompt nor end token. All changing state is local, so the
// model itself stays untouched.
std::vector<int64_t> WhisperModel::decode(std::vector<float> &encoded, int64_t language, size_t mostTokens,
					  Ort::RunOptions &run) const
{
	std::vector<int64_t> tokens = prompt;
	tokens[kLanguageSlot] = language;
	// The width follows from the data: 768000 values over 1500 frames make 512.
	const int64_t encodedShape[] = {1, kEncodedFrames, int64_t(encoded.size()) / kEncodedFrames};
	const int64_t emptyShape[] = {1, layout.heads, 0, layout.headSize};
	float nothing = 0.0f;
	bool useCache = false;
	const int64_t flagShape[] = {1};
	// The cache of every layer, by input name: empty at the first step, then
	// what the step before it gave back (the encoder's part only from the first step).
	std::vector<Ort::Value> past;
	// Keeps one entry per decoder input, so that both share an index; inputs that are not cache
	// get a null placeholder.
	for (const std::string &name : decoderInputs) {
		past.push_back(startsWith(name, "past_key_values.")
				       ? Ort::Value::CreateTensor<float>(cpuMemory(), &nothing, 0, emptyShape, 4)
				       : Ort::Value{nullptr});
	}
	const std::vector<const char *> inputNames = pointersTo(decoderInputs);
	const std::vector<const char *> outputNames = pointersTo(decoderOutputs);
	std::vector<int64_t> heard;
	std::vector<int64_t> step = tokens;
	while (heard.size() < mostTokens) {
		std::vector<Ort::Value> inputs;
		const int64_t idShape[] = {1, int64_t(step.size())};
		for (size_t i = 0; i < decoderInputs.size(); ++i) {
			const std::string &name = decoderInputs[i];
			if (name == "input_ids")
				inputs.push_back(Ort::Value::CreateTensor<int64_t>(cpuMemory(), step.data(),
										   step.size(), idShape, 2));
			else if (name == "encoder_hidden_states")
				inputs.push_back(Ort::Value::CreateTensor<float>(cpuMemory(), encoded.data(),
										 encoded.size(), encodedShape, 3));
			else if (name == "use_cache_branch")
				inputs.push_back(
					Ort::Value::CreateTensor<bool>(cpuMemory(), &useCache, 1, flagShape, 1));
			else
				inputs.push_back(std::move(past[i]));
		}
		std::vector<Ort::Value> outputs = decoder->Run(run, inputNames.data(), inputs.data(), inputs.size(),
							       outputNames.data(), outputNames.size());
		// The inputs took the cache by move, so it is taken back before they go. The encoder's
		// part relies on this in later steps, where nothing replaces it.
		for (size_t i = 0; i < decoderInputs.size(); ++i) {
			if (startsWith(decoderInputs[i], "past_key_values."))
				past[i] = std::move(inputs[i]);
		}
		for (size_t o = 1; o < decoderOutputs.size(); ++o) {
			// "present.0.decoder.key" is fed back as "past_key_values.0.decoder.key".
			const std::string name =
				"past_key_values." + decoderOutputs[o].substr(std::string("present.").size());
			const auto at = std::find(decoderInputs.begin(), decoderInputs.end(), name);
			const bool encoderPart = name.find(".encoder.") != std::string::npos;
			// The encoder's keys and values depend on the audio alone, so those of the first step
			// hold for the whole run; the decoder's grow with each token and are replaced every
			// time.
			if (at != decoderInputs.end() && (!useCache || !encoderPart))
				past[size_t(at - decoderInputs.begin())] = std::move(outputs[o]);
		}
		// There is a row of scores for each token fed, and only the last predicts the next one:
		// row 3 after the four-token prompt, row 0 from then on.
		const float *logits =
			outputs.front().GetTensorData<float>() + (step.size() - 1) * size_t(vocabularySize);
		const int64_t token = bestToken(logits, heard.empty());
		if (token == endOfText)
			break;
		heard.push_back(token);
		// Safe to replace only after the run, since the input tensor points into this vector; the
		// same holds for the cache flag below.
		step = {token};
		useCache = true;
	}
	return heard;
}

// Takes the highest score among the allowed tokens; on a tie the lowest id wins. If none
// qualifies, the end of text is returned, which stops decode.
int64_t WhisperModel::bestToken(const float *logits, bool first) const
{
	const std::vector<bool> &never = first ? blockedFirst : blocked;
	int64_t best = endOfText;
	float bestScore = -std::numeric_limits<float>::infinity();
	for (int64_t token = 0; token < vocabularySize; ++token) {
		if (!never[size_t(token)] && logits[token] > bestScore) {
			best = token;
			bestScore = logits[token];
		}
	}
	return best;
}
