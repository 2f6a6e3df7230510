// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include "voices/speech_synthesizer.h"

class PiperVoiceWorker;

// A session's use of a Piper voice that every session shares: its texts join
// the voice's fair queue and come back on this object's thread.
class PiperSynthesizer : public SpeechSynthesizer {
	Q_OBJECT

public:
	PiperSynthesizer(std::shared_ptr<PiperVoiceWorker> worker, QObject *parent);
	// Its texts still queued are dropped.
	~PiperSynthesizer() override;

	void synthesize(int request, const QString &text) override;

private:
	std::shared_ptr<PiperVoiceWorker> worker;
};
