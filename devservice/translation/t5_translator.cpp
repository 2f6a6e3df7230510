// SPDX-License-Identifier: GPL-2.0-or-later
#include "t5_translator.h"

#include <utility>

#include "t5_engine.h"
#include "t5_languages.h"

T5Translator::T5Translator(T5Engine *engine, int session, const QString &target, QObject *parent)
	: TextTranslator(parent), engine(engine), session(session), target(target)
{
}

bool T5Translator::start(QString *error)
{
	if (!engine->isLoaded()) {
		*error = QStringLiteral("the translation model %1 is not loaded").arg(engine->repo());
		return false;
	}
	if (!engine->serves(target)) {
		*error = QStringLiteral("the translation model %1 does not translate into \"%2\"")
				 .arg(engine->repo(), target);
		return false;
	}
	started = true;
	return true;
}

void T5Translator::translate(const QString &text, Done done)
{
	if (!started || text.trimmed().isEmpty()) {
		done(QString(), false);
		return;
	}
	engine->generate(session, T5Languages::prompt(target, text.simplified()), this, std::move(done));
}
