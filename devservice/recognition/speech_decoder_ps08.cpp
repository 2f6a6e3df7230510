// SPDX-License-Identifier: GPL-2.0-or-later
// The decoder on PocketSphinx 0.8 (Debian 13): configured through its
// command-line parser, its own voice detector reporting the end of speech.
#include "recognition/sphinx_recognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

void SphinxRecognizer::disableLibraryLog()
{
	err_set_logfp(nullptr);
}

bool SphinxRecognizer::openDecoder(const char *hmm, const char *lm, const char *dict)
{
	config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm, "-lm", lm, "-dict", dict, nullptr);
	if (config)
		decoder = ps_init(config);
	return decoder != nullptr;
}

void SphinxRecognizer::closeDecoder()
{
	if (decoder)
		ps_free(decoder);
	if (config)
		cmd_ln_free_r(config);
}

size_t SphinxRecognizer::decode(const qint16 *samples, size_t count)
{
	ps_process_raw(decoder, samples, count, FALSE, FALSE);
	if (ps_get_in_speech(decoder))
		heardSpeech(count);
	else if (inUtterance)
		finishUtterance();
	return count;
}
