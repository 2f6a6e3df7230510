// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/piper_voice.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <QFileInfo>

#include "common/onnx_environment.h"

namespace {

// Turns text into 16-bit speech with a Piper ONNX model. load() reads the settings, checks the
// espeak voice and the model's inputs and output, and only then builds a PiperVoice. A text then
// passes through phonemize(), which splits it into sentences, ids(), which encodes one sentence,
// and speak(), which runs the model on those ids. These calls are const and keep nothing between
// them, so the caller carries each result to the next step.
constexpr char32_t kSentenceStart = U'^';
constexpr char32_t kPad = U'_';
constexpr char32_t kSentenceEnd = U'$';
// speak() adds its tensors in this same order, since Run() pairs names and values by index. "sid"
// stays last so that a one-speaker voice can leave it out by passing three inputs.
constexpr const char *kInputNames[] = {"input", "input_lengths", "scales", "sid"};
constexpr size_t kInputsOneSpeaker = 3;
constexpr const char *kOutputName = "output";
// Piper's scaling: the loudest sample to full scale, never amplifying more than 100 times.
constexpr float kFullScale = 32767.0f;
// Also keeps an all-silent clip from dividing by zero.
constexpr float kQuietestPeak = 0.01f;
constexpr int64_t kFirstSpeaker = 0;

void append(std::vector<int64_t> &ids, const std::vector<int64_t> &more)
{
	ids.insert(ids.end(), more.begin(), more.end());
}

// Scales by the clip's own peak: with a peak of 0.5 the scale is 65534, so 0.5 becomes 32767 and
// -0.25 about -16383. With a peak of 0.001 the floor of 0.01 applies, and the loudest sample
// reaches only about 3276. No samples give an empty array, which PiperVoiceWorker treats as a
// failure.
QByteArray toPcm16(const float *samples, size_t count)
{
	float peak = kQuietestPeak;
	for (size_t i = 0; i < count; ++i)
		peak = std::max(peak, std::fabs(samples[i]));
	const float scale = kFullScale / peak;
	QByteArray pcm(qsizetype(count * sizeof(int16_t)), Qt::Uninitialized);
	auto *out = reinterpret_cast<int16_t *>(pcm.data());
	for (size_t i = 0; i < count; ++i)
		out[i] =
			int16_t(std::clamp(samples[i] * scale, float(std::numeric_limits<int16_t>::min()), kFullScale));
	return pcm;
}

}

PiperVoice::PiperVoice(PiperVoiceConfig config, std::unique_ptr<Ort::Session> session)
	: settings(std::move(config)), model(std::move(session))
{
}

PiperVoice::~PiperVoice() = default;

std::unique_ptr<PiperVoice> PiperVoice::load(const QString &modelPath, const QString &configPath, QString *error)
{
	PiperVoiceConfig config;
	// The settings come first because the later checks need the espeak voice and the number of
	// speakers from them.
	if (!PiperVoiceConfig::load(configPath, &config, error))
		return {};
	if (!EspeakPhonemizer::hasVoice(config.espeakVoice, error)) {
		*error = QStringLiteral("the voice's settings %1 name an espeak voice that cannot be used: %2")
				 .arg(configPath, *error);
		return {};
	}
	if (!QFileInfo(modelPath).isFile()) {
		*error = QStringLiteral("the voice model %1 is missing").arg(modelPath);
		return {};
	}
	QString reason;
	std::unique_ptr<Ort::Session> session =
		OnnxEnvironment::instance().open(modelPath, OnnxEnvironment::Inputs::VaryingShape, &reason);
	// A null session is caught before checkInputs() would dereference it; either way reason holds
	// the cause.
	if (!session || !checkInputs(*session, config, &reason)) {
		*error = QStringLiteral("the voice model %1 is unusable: %2").arg(modelPath, reason.simplified());
		return {};
	}
	return std::unique_ptr<PiperVoice>(new PiperVoice(std::move(config), std::move(session)));
}

bool PiperVoice::checkInputs(Ort::Session &session, const PiperVoiceConfig &config, QString *error)
{
	// Only a voice with several speakers must also have "sid", the fourth name.
	const size_t wanted = config.speakers > 1 ? kInputsOneSpeaker + 1 : kInputsOneSpeaker;
	Ort::AllocatorWithDefaultOptions allocator;
	std::vector<std::string> names;
	for (size_t i = 0; i < session.GetInputCount(); ++i)
		names.emplace_back(session.GetInputNameAllocated(i, allocator).get());
	// The model may list its inputs in any order, because Run() binds them by name.
	for (size_t i = 0; i < wanted; ++i) {
		if (std::find(names.begin(), names.end(), kInputNames[i]) == names.end()) {
			*error =
				QStringLiteral("no input \"%1\": not a Piper voice").arg(QLatin1String(kInputNames[i]));
			return false;
		}
	}
	// Unlike the inputs, the output is checked by position: it must be the model's first.
	if (session.GetOutputCount() < 1 ||
	    std::string(session.GetOutputNameAllocated(0, allocator).get()) != kOutputName) {
		*error = QStringLiteral("no output \"%1\": not a Piper voice").arg(QLatin1String(kOutputName));
		return false;
	}
	return true;
}

bool PiperVoice::phonemize(const QString &text, std::vector<EspeakPhonemizer::Phonemes> *sentences,
			   QString *error) const
{
	return EspeakPhonemizer::phonemize(settings.espeakVoice, text, sentences, error);
}

// If "^" is 1, "_" is 0, "$" is 2, "a" is 14 and "b" is 15, the phonemes "ab" give 1 0 14 0 15 0
// 2. The at() lookups cannot throw for settings that PiperVoiceConfig::load() accepted, since it
// requires all three markers.
std::vector<int64_t> PiperVoice::ids(const EspeakPhonemizer::Phonemes &phonemes) const
{
	const std::vector<int64_t> &pad = settings.phonemeIds.at(kPad);
	std::vector<int64_t> ids;
	append(ids, settings.phonemeIds.at(kSentenceStart));
	append(ids, pad);
	for (char32_t phoneme : phonemes) {
		const auto found = settings.phonemeIds.find(phoneme);
		// Skipped together with its pad, so an unknown phoneme leaves no double pad behind.
		if (found == settings.phonemeIds.end())
			continue;
		append(ids, found->second);
		append(ids, pad);
	}
	append(ids, settings.phonemeIds.at(kSentenceEnd));
	return ids;
}

QByteArray PiperVoice::speak(const std::vector<int64_t> &ids, QString *error) const
{
	const Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
	// The tensors below point into these local buffers without copying them, so the buffers must
	// outlive Run() and must not be resized. The ids are copied because CreateTensor() wants a
	// pointer to non-const data.
	std::vector<int64_t> input = ids;
	std::array<int64_t, 1> lengths{int64_t(input.size())};
	std::array<float, 3> scales{settings.noiseScale, settings.lengthScale, settings.noiseW};
	std::array<int64_t, 1> speaker{kFirstSpeaker};
	// A batch of one sentence, as long as its ids.
	const std::array<int64_t, 2> inputShape{1, int64_t(input.size())};
	const std::array<int64_t, 1> oneShape{1};
	const std::array<int64_t, 1> scalesShape{int64_t(scales.size())};
	std::vector<Ort::Value> inputs;
	inputs.push_back(Ort::Value::CreateTensor<int64_t>(memory, input.data(), input.size(), inputShape.data(),
							   inputShape.size()));
	inputs.push_back(Ort::Value::CreateTensor<int64_t>(memory, lengths.data(), lengths.size(), oneShape.data(),
							   oneShape.size()));
	inputs.push_back(Ort::Value::CreateTensor<float>(memory, scales.data(), scales.size(), scalesShape.data(),
							 scalesShape.size()));
	if (settings.speakers > 1)
		inputs.push_back(Ort::Value::CreateTensor<int64_t>(memory, speaker.data(), speaker.size(),
								   oneShape.data(), oneShape.size()));
	// An exception that got past here would leave the worker's thread function and end the
	// process; it becomes an error and an empty result instead.
	try {
		std::vector<Ort::Value> outputs = model->Run(Ort::RunOptions{nullptr}, kInputNames, inputs.data(),
							     inputs.size(), &kOutputName, 1);
		const size_t count = outputs.front().GetTensorTypeAndShapeInfo().GetElementCount();
		return toPcm16(outputs.front().GetTensorData<float>(), count);
	} catch (const Ort::Exception &e) {
		*error = QStringLiteral("the voice model failed: %1").arg(QString::fromUtf8(e.what()).simplified());
		return {};
	}
}
