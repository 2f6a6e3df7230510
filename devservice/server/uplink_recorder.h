// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QFile>
#include <QMap>
#include <QString>

// Records one session's uplink audio as it arrives: the PCM to a 16 kHz WAV,
// and the number of frames of each size to PATH.json, so that a test can
// compare both with what the plug-in sent.
class UplinkRecorder {
public:
	static constexpr int kUplinkSampleRate = 16000;

	explicit UplinkRecorder(const QString &path);
	~UplinkRecorder();

	UplinkRecorder(const UplinkRecorder &) = delete;
	UplinkRecorder &operator=(const UplinkRecorder &) = delete;

	void append(const QByteArray &frame);
	// Completes the WAV header and writes the frame counts; later frames are ignored.
	void finish();

private:
	QFile wav;
	QString countsPath;
	quint32 dataBytes = 0;
	qint64 frames = 0;
	QMap<qsizetype, qint64> framesBySize;
	bool open = false;
};
