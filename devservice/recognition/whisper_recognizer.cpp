// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/whisper_recognizer.h"

#include <algorithm>

#include <QMutex>
#include <QMutexLocker>

#include "common/service_log.h"
#include "recognition/log_mel_spectrogram.h"
#include "recognition/whisper_model.h"
#include "recognition/whisper_queue.h"

namespace {

constexpr size_t kSampleRate = LogMelSpectrogram::kSampleRate;
// Whisper hears 30 s at most; an utterance is cut well before, so that a
// speaker who never pauses still gets captions.
constexpr size_t kLongestUtterance = 25 * kSampleRate;
// The start of a word is quieter than what tells speech: this much before it is kept.
constexpr size_t kPreRollFrames = 10;
// New speech after which an interim guess is asked for, and the least speech worth one.
constexpr size_t kInterimEvery = kSampleRate;
constexpr size_t kShortestInterim = kSampleRate / 2;
// Shorter bursts (a click, a cough) are not sent as utterances: Whisper makes up words for them.
constexpr size_t kShortestUtterance = kSampleRate * 3 / 10;
constexpr float kFullScale = 32768.0f;

}

// The model's answers arrive on the queue's thread; the recogniser may be gone
// by then. The answer is posted to the recogniser under the inbox's lock, and
// the recogniser clears the inbox under the same lock before it goes, after
// which Qt drops any answer already posted to it.
struct WhisperRecognizer::Inbox {
	QMutex lock;
	WhisperRecognizer *recognizer = nullptr;
};

WhisperRecognizer::WhisperRecognizer(WhisperQueue *queue, const QString &language, QObject *parent)
	: SpeechRecognizer(parent), queue(queue), inbox(std::make_shared<Inbox>()), languageCode(language),
	  preRoll(kPreRollFrames * VoiceActivity::kFrameSamples, 0)
{
	inbox->recognizer = this;
}

WhisperRecognizer::~WhisperRecognizer()
{
	queue->forget(quintptr(this));
	const QMutexLocker locker(&inbox->lock);
	inbox->recognizer = nullptr;
}

bool WhisperRecognizer::load()
{
	return setLanguage(languageCode);
}

bool WhisperRecognizer::setLanguage(const QString &code)
{
	const int64_t token = queue->model().languageToken(code);
	if (token < 0) {
		setErrorString(QStringLiteral("Whisper does not know the spoken language \"%1\"").arg(code));
		ServiceLog::error("%s", qUtf8Printable(errorString()));
		return false;
	}
	languageCode = code;
	language = token;
	return true;
}

void WhisperRecognizer::feed(const QByteArray &pcm16kMono)
{
	if (language < 0)
		return;
	carry.append(pcm16kMono);
	const qsizetype frameBytes = VoiceActivity::kFrameSamples * qsizetype(sizeof(short));
	qsizetype used = 0;
	for (; carry.size() - used >= frameBytes; used += frameBytes)
		onFrame(reinterpret_cast<const short *>(carry.constData() + used));
	carry.remove(0, used);
}

void WhisperRecognizer::onFrame(const short *frame)
{
	const VoiceActivity::Change change = voice.process(frame);
	if (change == VoiceActivity::Change::SpeechStarted) {
		// The ring from its oldest frame on.
		for (size_t i = 0; i < preRoll.size(); ++i)
			speech.push_back(float(preRoll[(preRollNext + i) % preRoll.size()]) / kFullScale);
	}
	if (voice.inSpeech() || change == VoiceActivity::Change::SpeechEnded) {
		for (int i = 0; i < VoiceActivity::kFrameSamples; ++i)
			speech.push_back(float(frame[i]) / kFullScale);
	} else {
		std::copy(frame, frame + VoiceActivity::kFrameSamples, preRoll.begin() + long(preRollNext));
		preRollNext = (preRollNext + VoiceActivity::kFrameSamples) % preRoll.size();
	}
	if (change == VoiceActivity::Change::SpeechEnded || speech.size() >= kLongestUtterance)
		endUtterance();
	else if (voice.inSpeech())
		askForInterim();
}

void WhisperRecognizer::endUtterance()
{
	if (speech.size() >= kShortestUtterance + preRoll.size())
		submit(true);
	speech.clear();
	++utteranceNumber;
	samplesAtLastInterim = 0;
	interimWaiting = false;
	lastPartial.clear();
}

void WhisperRecognizer::askForInterim()
{
	if (interimWaiting || speech.size() < kShortestInterim || speech.size() - samplesAtLastInterim < kInterimEvery)
		return;
	samplesAtLastInterim = speech.size();
	interimWaiting = true;
	submit(false);
}

void WhisperRecognizer::submit(bool final)
{
	const Asked asked{epoch, utteranceNumber, final};
	std::weak_ptr<Inbox> to = inbox;
	queue->submit(quintptr(this), final, speech, language, [to, asked](const QString &text, const QString &error) {
		const std::shared_ptr<Inbox> box = to.lock();
		if (!box)
			return;
		const QMutexLocker locker(&box->lock);
		if (WhisperRecognizer *recognizer = box->recognizer)
			QMetaObject::invokeMethod(
				recognizer,
				[recognizer, asked, text, error] { recognizer->onAnswer(asked, text, error); },
				Qt::QueuedConnection);
	});
}

void WhisperRecognizer::onAnswer(const Asked &asked, const QString &text, const QString &error)
{
	if (!error.isEmpty())
		ServiceLog::warning("%s", qUtf8Printable(error));
	// Answers about what was heard before a reset belong to the session before.
	if (asked.epoch != epoch)
		return;
	if (asked.final) {
		if (!text.isEmpty())
			emit utterance(text);
		return;
	}
	// A guess about an utterance that has ended since is stale: its final follows.
	if (asked.utterance != utteranceNumber)
		return;
	interimWaiting = false;
	if (!text.isEmpty() && text != lastPartial) {
		lastPartial = text;
		emit partial(text);
	}
}

void WhisperRecognizer::reset()
{
	queue->forget(quintptr(this));
	++epoch;
	voice.reset();
	carry.clear();
	speech.clear();
	std::fill(preRoll.begin(), preRoll.end(), 0);
	++utteranceNumber;
	samplesAtLastInterim = 0;
	interimWaiting = false;
	lastPartial.clear();
}
