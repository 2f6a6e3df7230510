// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/t5_translator.h"

#include <utility>

#include "translation/t5_engine.h"
#include "translation/t5_languages.h"

namespace {

// Reduces a text to its case-folded letters and digits, so that a copy differing only in case,
// spacing or punctuation still compares equal: "Hello, World!" and "hello world" both give
// "helloworld".
QString lettersOf(const QString &text)
{
	QString letters;
	for (const QChar c : text) {
		if (c.isLetterOrNumber())
			letters.append(c.toCaseFolded());
	}
	return letters;
}

}

T5Translator::T5Translator(T5Engine *engine, int session, const QString &target, QObject *parent)
	: TextTranslator(parent), engine(engine), session(session), target(target)
{
}

// Until this has succeeded, translate() answers every text with a failure.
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
	// Here done runs before translate() returns, so a caller must be ready for its answer during
	// the call.
	if (!started || text.trimmed().isEmpty()) {
		done(QString(), false);
		return;
	}
	const QString source = text.simplified();
	engine->generate(session, T5Languages::prompt(target, source), this,
			 [source, done = std::move(done)](const QString &answer, bool ok) {
				 // A model that did not know how hands the sentence back, which is no translation.
				 const bool copied = lettersOf(answer) == lettersOf(source);
				 // A copied answer is replaced by an empty string, so the source text cannot pass
				 // for a translation.
				 done(ok && !copied ? answer : QString(), ok && !copied);
			 });
}
