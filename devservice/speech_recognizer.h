// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QAtomicInt>
#include <QByteArray>
#include <QObject>
#include <QString>

struct ps_decoder_s;
struct ps_endpointer_s;
struct cmd_ln_s;

// Streaming English recognition with PocketSphinx: 16 kHz PCM goes in as it
// arrives; partial hypotheses come out while someone speaks, and the whole
// utterance once the decoder's voice detector reports the end of speech
// (about half a second of silence).
class SpeechRecognizer : public QObject {
	Q_OBJECT

public:
	SpeechRecognizer(const QString &modelDir, QObject *parent);
	~SpeechRecognizer() override;

	// Loads the model (about 90 MB); false, logged, when it cannot be read.
	bool load();
	bool isReady() const { return ready.loadAcquire() != 0; }
	// Takes any number of bytes; an odd byte waits for the next call.
	void feed(const QByteArray &pcm);
	// Forgets the utterance in progress, for the next session.
	void reset();

signals:
	void partial(const QString &text);
	void utterance(const QString &text);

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
