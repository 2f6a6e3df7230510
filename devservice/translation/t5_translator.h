// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "translation/text_translator.h"

class T5Engine;

// A session's translation into one language with a shared T5 engine: a light
// object that only forms the prompt and waits its session's turn.
class T5Translator : public TextTranslator {
	Q_OBJECT

public:
	// session is the session's place in the engine's fair queue (T5Engine::addSession);
	// the engine outlives every translator of it.
	T5Translator(T5Engine *engine, int session, const QString &target, QObject *parent);

	// Fails for a language the engine does not translate into, or when its model is not loaded.
	bool start(QString *error) override;
	bool usable() const override { return started; }
	void translate(const QString &text, Done done) override;

private:
	T5Engine *engine;
	int session;
	QString target;
	bool started = false;
};
