// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include <QString>

// Text to IPA phonemes with libespeak-ng, sentence by sentence, with the
// clause punctuation a Piper voice was trained on.
//
// Threads: libespeak-ng keeps its voice and translator in global state, so
// every call takes one lock of the process; any thread may call, one at a
// time. The espeak-ng program (EspeakSynthesizer) is another process and does
// not share that state.
class EspeakPhonemizer {
public:
	using Phonemes = std::u32string;

	// Whether libespeak-ng starts and knows the voice; the reason in error if not.
	static bool hasVoice(const QString &voice, QString *error);
	// The phonemes of each sentence of text, in order; sentences with no
	// phoneme left out. False, with the reason, when the voice cannot be used.
	static bool phonemize(const QString &voice, const QString &text, std::vector<Phonemes> *sentences,
			      QString *error);
};
