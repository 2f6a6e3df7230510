// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QString>

#include "recognition/speech_recognizer.h"

struct ps_decoder_s;
struct ps_endpointer_s;
struct cmd_ln_s;

// Streaming English recognition with PocketSphinx, the engine used where no
// Whisper model is there: partial hypotheses come out while someone speaks,
// and the whole utterance once the decoder's voice detector reports the end
// of speech (about half a second of silence).
class SphinxRecognizer : public SpeechRecognizer {
	Q_OBJECT

public:
	SphinxRecognizer(const QString &modelDir, QObject *parent);
	~SphinxRecognizer() override;

	// Loads the model (about 90 MB) of each recogniser.
	bool load() override;
	bool isReady() const override { return ready.loadAcquire() != 0; }
	// English only: any other language is refused (and heard as English).
	bool setLanguage(const QString &code) override;
	void feed(const QByteArray &pcm) override;
	void reset() override;

private:
	// These differ between PocketSphinx 0.8 and 5: speech_decoder_ps*.cpp.
	// The library's log is process-wide: it is switched off once, before any
	// decoder is opened.
	static void disableLibraryLog();
	bool openDecoder(const char *hmm, const char *lm, const char *dict);
	void closeDecoder();
	// Decodes what it can of the samples; returns how many it took.
	size_t decode(const qint16 *samples, size_t count);

	void heardSpeech(size_t count);
	void reportPartial();
	void finishUtterance();
	QString currentHypothesis() const;

	QString modelDir;
	QAtomicInt ready;
	cmd_ln_s *config = nullptr;
	ps_decoder_s *decoder = nullptr;
	ps_endpointer_s *endpointer = nullptr;
	QByteArray carry;
	bool inUtterance = false;
	int samplesSincePartial = 0;
	QString lastPartial;
};
