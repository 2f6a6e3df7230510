// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/piper_synthesizer.h"

#include "voices/piper_voice_worker.h"

// Forwards texts to the shared worker and turns its answers into synthesized() signals.
PiperSynthesizer::PiperSynthesizer(std::shared_ptr<PiperVoiceWorker> worker, QObject *parent)
	: SpeechSynthesizer(parent), worker(std::move(worker))
{
}

PiperSynthesizer::~PiperSynthesizer()
{
	// Must come before the QObject part is destroyed: once it returns, the worker posts nothing
	// more to this object.
	worker->cancel(this);
}

void PiperSynthesizer::synthesize(int request, const QString &text)
{
	const int sampleRate = worker->sampleRate();
	worker->submit(this, text, [this, request, sampleRate](const QByteArray &pcm) {
		emit synthesized(request, pcm, sampleRate);
	});
}
