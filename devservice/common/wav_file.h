// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// 16-bit mono PCM in a RIFF WAVE container: what the service records, reads
// from scenario files and gets from the speech synthesiser.
class WavFile {
public:
	// Parses a WAV image. A data chunk that claims more bytes than follow (a
	// synthesiser writing to a pipe cannot know the length) is read to the end.
	static bool parse(const QByteArray &image, QByteArray *pcm, int *sampleRate, QString *error);
	static bool load(const QString &path, QByteArray *pcm, int *sampleRate, QString *error);

	// The 44-byte header of a mono 16-bit file holding dataBytes of PCM.
	static QByteArray header(int sampleRate, quint32 dataBytes);
};
