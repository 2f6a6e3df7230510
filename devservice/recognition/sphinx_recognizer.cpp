// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/sphinx_recognizer.h"

#include <mutex>

#include <pocketsphinx.h>

#include <QDir>
#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>

#include "common/service_log.h"

namespace {

// Partial hypotheses cost a search of the lattice; five a second read as live.
constexpr int kPartialIntervalSamples = 16000 / 5;
constexpr const char *kModelLanguage = "en";
constexpr const char *kAcousticModel = "en-us";
constexpr const char *kLanguageModel = "en-us.lm.bin";
constexpr const char *kDictionary = "cmudict-en-us.dict";

// Recognisers load and end on threads of their own, but the library's log
// file and parts of its model loading are process-wide: its log is switched
// off once, and loading and freeing take turns.
QMutex libraryLock;
std::once_flag logOff;

}

SphinxRecognizer::SphinxRecognizer(const QString &modelDir, QObject *parent)
	: SpeechRecognizer(parent), modelDir(modelDir)
{
}

bool SphinxRecognizer::load()
{
	QElapsedTimer clock;
	clock.start();
	const QDir dir(modelDir);
	const QByteArray hmm = dir.filePath(QString::fromLatin1(kAcousticModel)).toLocal8Bit();
	const QByteArray lm = dir.filePath(QString::fromLatin1(kLanguageModel)).toLocal8Bit();
	const QByteArray dict = dir.filePath(QString::fromLatin1(kDictionary)).toLocal8Bit();
	// The decoder's own log is long and goes nowhere: the service reports what matters.
	std::call_once(logOff, [] { disableLibraryLog(); });
	const QMutexLocker lock(&libraryLock);
	if (!openDecoder(hmm.constData(), lm.constData(), dict.constData())) {
		setErrorString(QStringLiteral("cannot load the PocketSphinx model from %1").arg(modelDir));
		ServiceLog::error("%s", qUtf8Printable(errorString()));
		return false;
	}
	ps_start_utt(decoder);
	ready.storeRelease(1);
	ServiceLog::info("speech model loaded in %lld ms", static_cast<long long>(clock.elapsed()));
	return true;
}

SphinxRecognizer::~SphinxRecognizer()
{
	const QMutexLocker lock(&libraryLock);
	closeDecoder();
}

bool SphinxRecognizer::setLanguage(const QString &code)
{
	if (code == QLatin1String(kModelLanguage))
		return true;
	setErrorString(QStringLiteral("PocketSphinx hears English only, not \"%1\"").arg(code));
	return false;
}

void SphinxRecognizer::feed(const QByteArray &pcm)
{
	if (!decoder)
		return;
	carry.append(pcm);
	const size_t samples = static_cast<size_t>(carry.size() / 2);
	if (samples == 0)
		return;
	const size_t used = decode(reinterpret_cast<const qint16 *>(carry.constData()), samples);
	carry.remove(0, static_cast<qsizetype>(used * 2));
}

void SphinxRecognizer::heardSpeech(size_t count)
{
	inUtterance = true;
	samplesSincePartial += static_cast<int>(count);
	if (samplesSincePartial >= kPartialIntervalSamples)
		reportPartial();
}

void SphinxRecognizer::reportPartial()
{
	samplesSincePartial = 0;
	const QString text = currentHypothesis();
	if (text.isEmpty() || text == lastPartial)
		return;
	lastPartial = text;
	emit partial(text);
}

void SphinxRecognizer::finishUtterance()
{
	ps_end_utt(decoder);
	const QString text = currentHypothesis();
	ps_start_utt(decoder);
	inUtterance = false;
	samplesSincePartial = 0;
	lastPartial.clear();
	if (!text.isEmpty())
		emit utterance(text);
}

QString SphinxRecognizer::currentHypothesis() const
{
	int32 score = 0;
	const char *hypothesis = ps_get_hyp(decoder, &score);
	return QString::fromUtf8(hypothesis ? hypothesis : "").trimmed();
}

void SphinxRecognizer::reset()
{
	carry.clear();
	if (!decoder)
		return;
	ps_end_utt(decoder);
	ps_start_utt(decoder);
	inUtterance = false;
	samplesSincePartial = 0;
	lastPartial.clear();
}
