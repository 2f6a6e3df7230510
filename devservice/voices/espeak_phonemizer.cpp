// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/espeak_phonemizer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <espeak-ng/speak_lib.h>

namespace {

// The clause terminators libespeak-ng reports (its translate.h, not installed).
constexpr int kIntonationFullStop = 0x00000000;
constexpr int kIntonationComma = 0x00001000;
constexpr int kIntonationQuestion = 0x00002000;
constexpr int kIntonationExclamation = 0x00003000;
constexpr int kTypeClause = 0x00040000;
constexpr int kTypeSentence = 0x00080000;
constexpr int kPunctuationMask = 0x000FFFFF;
constexpr int kPeriod = 40 | kIntonationFullStop | kTypeSentence;
constexpr int kComma = 20 | kIntonationComma | kTypeClause;
constexpr int kQuestion = 40 | kIntonationQuestion | kTypeSentence;
constexpr int kExclamation = 45 | kIntonationExclamation | kTypeSentence;
constexpr int kColon = 30 | kIntonationFullStop | kTypeClause;
constexpr int kSemicolon = 30 | kIntonationComma | kTypeClause;

QMutex espeakLock;
// Guarded by espeakLock.
bool initialised = false;
QString selectedVoice;

// The punctuation a Piper voice expects after a clause, as its training data had it.
std::u32string punctuationAfter(int terminator)
{
	switch (terminator & kPunctuationMask) {
	case kPeriod:
		return U".";
	case kQuestion:
		return U"?";
	case kExclamation:
		return U"!";
	case kComma:
		return U", ";
	case kColon:
		return U": ";
	case kSemicolon:
		return U"; ";
	default:
		return {};
	}
}

// Marks such as "(fr)" where espeak-ng switches language within a clause: no phonemes.
const QRegularExpression &languageSwitch()
{
	static const QRegularExpression pattern(QStringLiteral("\\([a-z-]+\\)"));
	return pattern;
}

// A voice by its name, or else by its language, as the espeak-ng program finds
// one ("no" is the voice "nb", "zh" the voice "cmn"). Called with espeakLock held.
bool setVoice(const QByteArray &name)
{
	if (espeak_SetVoiceByName(name.constData()) == EE_OK)
		return true;
	espeak_VOICE wanted{};
	wanted.languages = name.constData();
	return espeak_SetVoiceByProperties(&wanted) == EE_OK;
}

// Called with espeakLock held.
bool selectVoice(const QString &voice, QString *error)
{
	if (!initialised) {
		// Synchronous, no sound device; DONT_EXIT: a missing data folder is an error, not an exit.
		if (espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT) < 0) {
			*error = QStringLiteral("libespeak-ng cannot start (no espeak-ng-data?)");
			return false;
		}
		initialised = true;
	}
	if (voice == selectedVoice)
		return true;
	if (!setVoice(voice.toUtf8())) {
		*error = QStringLiteral("libespeak-ng has no voice \"%1\"").arg(voice);
		selectedVoice.clear();
		return false;
	}
	selectedVoice = voice;
	return true;
}

EspeakPhonemizer::Phonemes clausePhonemes(const char *ipa)
{
	QString text = QString::fromUtf8(ipa);
	text.remove(languageSwitch());
	// Piper splits phonemes by code point after decomposing, e.g. "ç" into "c" and a cedilla.
	return text.normalized(QString::NormalizationForm_D).toStdU32String();
}

}

bool EspeakPhonemizer::hasVoice(const QString &voice, QString *error)
{
	QMutexLocker locker(&espeakLock);
	return selectVoice(voice, error);
}

bool EspeakPhonemizer::phonemize(const QString &voice, const QString &text, std::vector<Phonemes> *sentences,
				 QString *error)
{
	sentences->clear();
	const QByteArray utf8 = text.toUtf8();
	QMutexLocker locker(&espeakLock);
	if (!selectVoice(voice, error))
		return false;
	Phonemes sentence;
	bool spoken = false;
	const void *input = utf8.constData();
	while (input) {
		int terminator = 0;
		const Phonemes clause = clausePhonemes(
			espeak_TextToPhonemesWithTerminator(&input, espeakCHARS_UTF8, espeakPHONEMES_IPA, &terminator));
		spoken = spoken || !clause.empty();
		sentence += clause;
		sentence += punctuationAfter(terminator);
		if ((terminator & kTypeSentence) == kTypeSentence || !input) {
			if (spoken)
				sentences->push_back(sentence);
			sentence.clear();
			spoken = false;
		}
	}
	return true;
}
