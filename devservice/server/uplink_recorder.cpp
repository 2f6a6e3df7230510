// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/uplink_recorder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include "common/service_log.h"
#include "common/wav_file.h"

// Streams one session's audio into a WAV file while tallying frame sizes. The header goes out
// twice: with length 0 when the file opens, then over itself in finish(), once the byte total is
// known. The open flag gates append() and finish(), so after a failed open both do nothing, and
// the destructor's finish() is harmless after an explicit one.
UplinkRecorder::UplinkRecorder(const QString &path) : wav(path), countsPath(path + QStringLiteral(".json"))
{
	open = wav.open(QIODevice::WriteOnly | QIODevice::Truncate);
	if (!open) {
		ServiceLog::error("cannot record to %s: %s", qUtf8Printable(path), qUtf8Printable(wav.errorString()));
		return;
	}
	wav.write(WavFile::header(kUplinkSampleRate, 0));
}

UplinkRecorder::~UplinkRecorder()
{
	finish();
}

void UplinkRecorder::append(const QByteArray &frame)
{
	if (!open)
		return;
	wav.write(frame);
	dataBytes += static_cast<quint32>(frame.size());
	frames += 1;
	framesBySize[frame.size()] += 1;
}

void UplinkRecorder::finish()
{
	if (!open)
		return;
	open = false;
	wav.seek(0);
	wav.write(WavFile::header(kUplinkSampleRate, dataBytes));
	wav.close();

	QJsonObject sizes;
	for (auto entry = framesBySize.cbegin(); entry != framesBySize.cend(); ++entry)
		sizes.insert(QString::number(entry.key()), entry.value());
	const QJsonObject counts{{QStringLiteral("frames"), frames},
				 {QStringLiteral("bytes"), static_cast<qint64>(dataBytes)},
				 {QStringLiteral("frameSizes"), sizes}};
	// QSaveFile replaces the target only at commit(), so a failed write leaves an earlier counts
	// file as it was.
	QSaveFile file(countsPath);
	if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(counts).toJson()) < 0 || !file.commit())
		ServiceLog::error("cannot write %s", qUtf8Printable(countsPath));
	ServiceLog::info("recorded %lld uplink frames, %u bytes, to %s", static_cast<long long>(frames), dataBytes,
			 qUtf8Printable(wav.fileName()));
}
