// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder on PocketSphinx 5 (Debian unstable): configured through
// ps_config_*; the decoder no longer detects speech itself, so an endpointer
// takes the audio in frames of its size and tells where speech ends, which
// ends the utterance.
#include "recognition/sphinx_recognizer.h"

#include <pocketsphinx.h>
#include <pocketsphinx/err.h>

namespace {

// The en-us model's initial cepstral mean, as its feat.params in PocketSphinx 0.8 gives it.
constexpr const char *kEnUsCepstralMean = "41.00,-5.29,-0.12,5.09,2.48,-4.07,-1.37,-1.78,-5.08,-2.05,-6.45,-1.42,1.17";

}

void SphinxRecognizer::disableLibraryLog()
{
	err_set_logfp(nullptr);
}

bool SphinxRecognizer::openDecoder(const char *hmm, const char *lm, const char *dict)
{
	config = ps_config_init(nullptr);
	if (!config)
		return false;
	ps_config_set_str(config, "hmm", hmm);
	ps_config_set_str(config, "lm", lm);
	ps_config_set_str(config, "dict", dict);
	// Debian 13's copy of the model names the cepstral mean to start from;
	// unstable's does not, and the first sentence's partial results were then
	// guesses until the mean had adapted.
	ps_config_set_str(config, "cmninit", kEnUsCepstralMean);
	decoder = ps_init(config);
	// The endpointer's defaults: a 0.3 s window, 0.9 of it voiced to change state.
	endpointer = ps_endpointer_init(0, 0, PS_VAD_LOOSE, 16000, 0);
	return decoder != nullptr && endpointer != nullptr;
}

void SphinxRecognizer::closeDecoder()
{
	if (endpointer)
		ps_endpointer_free(endpointer);
	if (decoder)
		ps_free(decoder);
	if (config)
		ps_config_free(config);
}

size_t SphinxRecognizer::decode(const qint16 *samples, size_t count)
{
	const size_t frame = ps_endpointer_frame_size(endpointer);
	size_t used = 0;
	for (; count - used >= frame; used += frame) {
		// The decoder hears the pauses as well, as 0.8's did, which keeps its
		// normalisation of the signal as it was; the endpointer only tells speech.
		ps_endpointer_process(endpointer, samples + used);
		ps_process_raw(decoder, samples + used, frame, FALSE, FALSE);
		if (ps_endpointer_in_speech(endpointer))
			heardSpeech(frame);
		else if (inUtterance)
			finishUtterance();
	}
	return used;
}
