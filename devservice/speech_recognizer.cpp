// SPDX-License-Identifier: GPL-2.0-or-later
#include "speech_recognizer.h"

#include <pocketsphinx.h>

#include <QDir>

#include "service_log.h"

namespace {

// Partial hypotheses cost a search of the lattice; five a second read as live.
constexpr int kPartialIntervalSamples = 16000 / 5;
constexpr const char *kAcousticModel = "en-us";
constexpr const char *kLanguageModel = "en-us.lm.bin";
constexpr const char *kDictionary = "cmudict-en-us.dict";

// PocketSphinx 5 (Debian unstable) configures the decoder through ps_config_*;
// 0.8 (Debian 13) through its command-line parser. The settings are the same.
// The decoder's own log is long and goes nowhere: the service reports what matters.
cmd_ln_s *newDecoderConfig(const char *hmm, const char *lm, const char *dict)
{
#if PARLANTA_POCKETSPHINX_5
	cmd_ln_s *config = ps_config_init(nullptr);
	if (!config)
		return nullptr;
	ps_config_set_str(config, "hmm", hmm);
	ps_config_set_str(config, "lm", lm);
	ps_config_set_str(config, "dict", dict);
	ps_config_set_str(config, "logfn", "/dev/null");
	return config;
#else
	// The option list is variadic and ends at the closing nullptr; TRUE makes parsing strict, so
	// an unknown option fails.
	return cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm, "-lm", lm, "-dict", dict, "-logfn", "/dev/null",
			   nullptr);
#endif
}

void freeDecoderConfig(cmd_ln_s *config)
{
#if PARLANTA_POCKETSPHINX_5
	ps_config_free(config);
#else
	cmd_ln_free_r(config);
#endif
}

}

SpeechRecognizer::SpeechRecognizer(const QString &modelDir, QObject *parent) : QObject(parent)
{
	const QDir dir(modelDir);
	const QByteArray hmm = dir.filePath(QString::fromLatin1(kAcousticModel)).toLocal8Bit();
	const QByteArray lm = dir.filePath(QString::fromLatin1(kLanguageModel)).toLocal8Bit();
	const QByteArray dict = dir.filePath(QString::fromLatin1(kDictionary)).toLocal8Bit();
	config = newDecoderConfig(hmm.constData(), lm.constData(), dict.constData());
	if (config)
		decoder = ps_init(config);
	// Also reached when the configuration failed. The object stays usable: with a null decoder
	// feed() and reset() return early.
	if (!decoder) {
		ServiceLog::error("cannot load the PocketSphinx model from %s", qUtf8Printable(modelDir));
		return;
	}
	// ps_process_raw() needs an open utterance, so one is kept open from here on, between phrases
	// too.
	ps_start_utt(decoder);
}

SpeechRecognizer::~SpeechRecognizer()
{
	if (decoder)
		ps_free(decoder);
	if (config)
		freeDecoderConfig(config);
}

void SpeechRecognizer::feed(const QByteArray &pcm)
{
	if (!decoder)
		return;
	// A sample may be split between calls. Of 5 bytes, 2 samples (4 bytes) are decoded and the
	// last byte stays to lead the next chunk.
	carry.append(pcm);
	const size_t samples = static_cast<size_t>(carry.size() / 2);
	if (samples == 0)
		return;
	decode(reinterpret_cast<const qint16 *>(carry.constData()), samples);
	carry.remove(0, static_cast<qsizetype>(samples * 2));
}

void SpeechRecognizer::decode(const qint16 *samples, size_t count)
{
	ps_process_raw(decoder, samples, count, FALSE, FALSE);
	const bool inSpeech = ps_get_in_speech(decoder) != 0;
	// Speech opens or continues an utterance; the first chunk after it that ends outside speech
	// closes it. Silence before any speech takes neither branch.
	if (inSpeech) {
		inUtterance = true;
		samplesSincePartial += static_cast<int>(count);
		// The limit is 3200 samples, 200 ms. Chunks of 1280 reach 3840 on the third call, and the
		// count then restarts from 0.
		if (samplesSincePartial >= kPartialIntervalSamples)
			reportPartial();
	} else if (inUtterance) {
		finishUtterance();
	}
}

void SpeechRecognizer::reportPartial()
{
	// Reset even if nothing is emitted, so the next lattice search waits a full interval.
	samplesSincePartial = 0;
	const QString text = currentHypothesis();
	if (text.isEmpty() || text == lastPartial)
		return;
	lastPartial = text;
	emit partial(text);
}

void SpeechRecognizer::finishUtterance()
{
	// The final hypothesis is read after the utterance ends and before the next one starts, which
	// discards it.
	ps_end_utt(decoder);
	const QString text = currentHypothesis();
	ps_start_utt(decoder);
	inUtterance = false;
	samplesSincePartial = 0;
	lastPartial.clear();
	// Emitted last, so a slot that calls back in finds the state already cleared.
	if (!text.isEmpty())
		emit utterance(text);
}

QString SpeechRecognizer::currentHypothesis() const
{
	int32 score = 0;
	// The result is null when nothing was recognised, and the decoder owns the string, hence the
	// copy.
	const char *hypothesis = ps_get_hyp(decoder, &score);
	return QString::fromUtf8(hypothesis ? hypothesis : "").trimmed();
}

void SpeechRecognizer::reset()
{
	carry.clear();
	if (!decoder)
		return;
	// Ending and restarting drops the decoder's audio without emitting the text.
	ps_end_utt(decoder);
	ps_start_utt(decoder);
	inUtterance = false;
	samplesSincePartial = 0;
	lastPartial.clear();
}
