// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

#include "recognition/speech_recognizer.h"
#include "recognition/voice_activity.h"

class WhisperQueue;

// One session's Whisper recognition, on the service's shared model: the voice
// activity step cuts the audio at pauses; each utterance goes to the model as
// a whole once its pause is heard (or when it has lasted kLongestUtterance),
// and while it goes on, what is heard so far goes for an interim guess about
// once a second, as long as the session's previous guess is not still waiting.
// Lives on one thread (any: feeding only copies and measures audio); the
// model's answers come back to it as queued calls.
class WhisperRecognizer : public SpeechRecognizer {
	Q_OBJECT

public:
	WhisperRecognizer(WhisperQueue *queue, const QString &language, QObject *parent);
	~WhisperRecognizer() override;

	// The model is the queue's, loaded already: this checks the language.
	bool load() override;
	bool isReady() const override { return language >= 0; }
	bool setLanguage(const QString &code) override;
	void feed(const QByteArray &pcm16kMono) override;
	void reset() override;

private:
	// Where the model's answers are handed in; cleared when the recogniser
	// goes, so that an answer on its way finds no one (see whisper_recognizer.cpp).
	struct Inbox;
	// What an answer is about.
	struct Asked {
		int epoch = 0;
		int utterance = 0;
		bool final = false;
	};

	void onFrame(const short *frame);
	void endUtterance();
	void askForInterim();
	void submit(bool final);
	void onAnswer(const Asked &asked, const QString &text, const QString &error);

	WhisperQueue *queue;
	std::shared_ptr<Inbox> inbox;
	QString languageCode;
	int64_t language = -1;
	VoiceActivity voice;
	QByteArray carry;
	std::vector<short> preRoll; // the last frames before speech starts, a ring
	size_t preRollNext = 0;
	std::vector<float> speech; // the utterance so far
	int epoch = 0;             // raised by reset()
	int utteranceNumber = 0;
	size_t samplesAtLastInterim = 0;
	bool interimWaiting = false;
	QString lastPartial;
};
