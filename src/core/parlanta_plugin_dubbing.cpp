// SPDX-License-Identifier: GPL-2.0-or-later
// The dubbed outputs: one per dubbing language other than the spoken one,
// kept in step with the settings; speech chunks routed to them, their levels
// and flushes, and their clip reports passed on to the caption manager.
#include "core/parlanta_plugin.h"

#include <cstring>
#include <vector>

#include <QMetaObject>
#include <QReadLocker>
#include <QWriteLocker>

#include "audio/dubbed_source.h"
#include "common/logger.h"

// Outputs exist only between initialize() and shutdown(): each holds a host
// source, which must not be made before the host is up nor outlive its end.
void ParlantaPlugin::updateDubbedSources()
{
	if (!initialized || shuttingDown.load())
		return;
	QWriteLocker lock(&dubbedSourcesLock);
	const QStringList wanted = dubbingLanguages();
	for (auto it = dubbedSources.begin(); it != dubbedSources.end();) {
		if (wanted.contains(it->first) && it->first != settings.sourceLanguage) {
			++it;
			continue;
		}
		kPluginLog.info("removing dubbed source for '%s'", qUtf8Printable(it->first));
		it = dubbedSources.erase(it);
	}
	for (const QString &code : wanted) {
		if (code != settings.sourceLanguage && dubbedSources.count(code) == 0)
			createDubbedSource(code);
	}
}

// Exclusive lock held.
void ParlantaPlugin::createDubbedSource(const QString &code)
{
	const QString name = displayNameForCode(code);
	kPluginLog.info("creating dubbed source for '%s' (%s)", qUtf8Printable(code), qUtf8Printable(name));
	auto output = std::make_unique<DubbedSource>(code.toStdString(), name.toStdString());
	applyLevels(*output);
	// Called on the audio thread under the output's mutex: they only post. The
	// controller outlives every output, and a call still queued when it goes is
	// dropped with it. Allocates one queued event per clip start and end.
	output->onClipStarted = [this, code](const std::string &, int clipId) {
		QMetaObject::invokeMethod(
			this, [this, code, clipId] { onClipStarted(code, clipId); }, Qt::QueuedConnection);
	};
	output->onClipEnded = [this, code](const std::string &, int clipId) {
		QMetaObject::invokeMethod(
			this, [this, code, clipId] { onClipEnded(code, clipId); }, Qt::QueuedConnection);
	};
	dubbedSources.emplace(code, std::move(output));
}

void ParlantaPlugin::applyLevels(DubbedSource &output) const
{
	output.setDuckingLevel(settings.duckingLevel);
	output.setTtsLevel(settings.ttsVolume);
	output.muteOriginal = settings.muteOriginal;
}

void ParlantaPlugin::applyDubbedLevels()
{
	QReadLocker lock(&dubbedSourcesLock);
	for (auto &entry : dubbedSources)
		applyLevels(*entry.second);
}

void ParlantaPlugin::flushDubbedSources()
{
	QReadLocker lock(&dubbedSourcesLock);
	for (auto &entry : dubbedSources)
		entry.second->flush();
}

void ParlantaPlugin::destroyDubbedSources()
{
	QWriteLocker lock(&dubbedSourcesLock);
	// Each output gives back its own reference to its host source, which
	// stays in the scenes that hold it.
	dubbedSources.clear();
}

QStringList ParlantaPlugin::dubbedSourceLanguages() const
{
	QReadLocker lock(&dubbedSourcesLock);
	QStringList codes;
	for (const auto &entry : dubbedSources)
		codes.append(entry.first);
	return codes;
}

DubbedSource *ParlantaPlugin::dubbedSource(const QString &language) const
{
	QReadLocker lock(&dubbedSourcesLock);
	const auto it = dubbedSources.find(language);
	return it == dubbedSources.end() ? nullptr : it->second.get();
}

// Chunks for a language without an output, and any that arrive after
// shutdown, are dropped without a word.
void ParlantaPlugin::onTtsAudioReady(const QString &language, int clipId, const QByteArray &pcmData,
				     int sourceSampleRate)
{
	QReadLocker lock(&dubbedSourcesLock);
	const auto it = dubbedSources.find(language);
	if (it == dubbedSources.end())
		return;
	DubbedSource &output = *it->second;
	if (pcmData.isEmpty()) {
		output.ttsClipEnded(clipId);
		return;
	}
	if (pcmData.size() % 2 != 0)
		kPluginLog.warning("odd TTS PCM size %d for '%s', truncating last byte", int(pcmData.size()),
				   qUtf8Printable(language));
	// The payload's bytes need not be aligned for 16-bit reads. Read through a
	// view: gcc 16 takes QByteArray::constData() for its one-byte empty array.
	std::vector<short> samples(size_t(pcmData.size() / 2));
	if (!samples.empty())
		std::memcpy(samples.data(), QByteArrayView(pcmData).data(), samples.size() * sizeof(short));
	output.pushTtsAudio(clipId, samples.data(), samples.size(), sourceSampleRate);
}
