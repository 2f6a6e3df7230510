// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include "voices/shared_voices.h"

class FairQueue;
class ModelCatalogue;
class SpeechRecognizer;
class SpeechWorker;
class T5Engine;
class T5Translator;
class WhisperQueue;
class TextTranslator;

// What the live sessions share: the translators, loaded once for the
// service's whole life, and the pool of recognisers, which bounds how many
// sessions listen at once.
class LiveEngines : public QObject {
	Q_OBJECT

public:
	LiveEngines(const ModelCatalogue &catalogue, int maxSessions, QObject *parent);
	~LiveEngines() override;

	// Loads the shared models (Whisper where its model is here) and one
	// recogniser, and starts the translators, before the service listens.
	bool prepare(QString *error);
	// "whisper" or "sphinx".
	QString recognitionEngine() const;

	// A recogniser for a session that has been admitted; it comes back through giveBack().
	SpeechWorker *lend();
	void giveBack(SpeechWorker *worker);

	using Translated = std::function<void(const QString &translation, bool ok)>;

	// Whether speech in this language is recognised.
	bool hears(const QString &language) const;
	bool translates(const QString &source, const QString &target) const;
	// Queues a sentence of a session for the translator of that pair, the
	// sessions served in turn; done runs on this object's thread, ok false
	// when there is no translation.
	void translate(int session, const QString &source, const QString &target, const QString &text, Translated done);
	// Drops what the session still has waiting.
	void forget(int session);

	// The voices every session speaks with, loaded in prepare().
	const SharedVoices &voices() const { return sharedVoices; }

	// A clip spoken now, waiting for it: only for loading a scenario, before any connection.
	static bool synthesizeNow(const QString &voice, const QString &text, QByteArray *pcm, int *sampleRate,
				  QString *error);

private:
	const ModelCatalogue &catalogue;
	bool loadWhisper();
	void loadTranslationModels();
	static int translationThreads();
	void loadVoices();
	// The loaded T5 engine that translates English into the language, nullptr when none.
	T5Engine *t5For(const QString &target) const;
	T5Translator *t5Translator(int session, const QString &target);
	SpeechRecognizer *newRecognizer() const;

	const QString modelDir;
	WhisperQueue *whisper = nullptr;
	const int maxSessions;
	struct SharedTranslator {
		TextTranslator *engine = nullptr;
		FairQueue *queue = nullptr;
	};
	SharedTranslator translatorFor(const QString &source, const QString &target) const;

	QMap<QString, SharedTranslator> translators; // Apertium's, by pair
	QMap<QString, T5Engine *> t5Engines;         // by repository
	// Each session's place in an engine's own fair queue, and its light translator per language.
	QMap<QPair<T5Engine *, int>, int> t5Places;
	QMap<QPair<int, QString>, T5Translator *> t5Translators;
	SharedVoices sharedVoices;
	QList<SpeechWorker *> idleWorkers;
	int workers = 0;
};
