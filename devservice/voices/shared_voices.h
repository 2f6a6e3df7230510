// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <map>
#include <memory>

#include <QString>

class PiperVoiceWorker;
class QObject;
class SpeechSynthesizer;

// The voices the service holds for its whole life, one per language, which
// every session speaks with: a loaded Piper voice where one was given, else
// espeak-ng where it knows the language.
//
// Threads: load() before the sessions start; the rest from any thread after.
// Asking about a language espeak-ng may speak takes libespeak-ng's lock, which
// a neural voice holds for one clause's phonemes at most (about a millisecond);
// a session asks once per language.
class SharedVoices {
public:
	enum class Engine { Piper, Espeak, None };

	SharedVoices();
	~SharedVoices();
	SharedVoices(const SharedVoices &) = delete;
	SharedVoices &operator=(const SharedVoices &) = delete;

	// Loads the Piper voice for language from its .onnx and .onnx.json; false,
	// with one line naming the file, when it cannot (espeak-ng then speaks it).
	bool load(const QString &language, const QString &modelPath, const QString &configPath, QString *error);

	Engine engineFor(const QString &language) const;
	static const char *engineName(Engine engine);
	// A session's voice for language, with no parent (the caller moves it to
	// its thread); null when no engine speaks the language.
	SpeechSynthesizer *synthesizerFor(const QString &language) const;

private:
	std::map<QString, std::shared_ptr<PiperVoiceWorker>> neural;
};
