// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/wav_file.h"

#include <algorithm>

#include <QFile>
#include <QtEndian>

namespace {

// Reads and writes 16-bit mono PCM WAV data in memory. parse() walks the RIFF chunks until it has
// seen a format chunk and then a data chunk, skipping others; load() only adds reading the file,
// and header() builds the matching fixed header.
constexpr int kRiffHeaderBytes = 12;
constexpr int kChunkHeaderBytes = 8;
constexpr int kFmtMinBytes = 16;
constexpr quint16 kFormatPcm = 1;
constexpr quint16 kBitsPerSample = 16;
constexpr quint16 kChannels = 1;

quint16 le16(const QByteArray &image, qsizetype at)
{
	return qFromLittleEndian<quint16>(image.constData() + at);
}

quint32 le32(const QByteArray &image, qsizetype at)
{
	return qFromLittleEndian<quint32>(image.constData() + at);
}

void put16(QByteArray &out, quint16 value)
{
	char bytes[2];
	qToLittleEndian(value, bytes);
	out.append(bytes, 2);
}

void put32(QByteArray &out, quint32 value)
{
	char bytes[4];
	qToLittleEndian(value, bytes);
	out.append(bytes, 4);
}

}

bool WavFile::parse(const QByteArray &image, QByteArray *pcm, int *sampleRate, QString *error)
{
	if (image.size() < kRiffHeaderBytes || !image.startsWith("RIFF") || image.mid(8, 4) != "WAVE") {
		*error = QStringLiteral("not a RIFF WAVE file");
		return false;
	}
	bool haveFormat = false;
	qsizetype position = kRiffHeaderBytes;
	while (position + kChunkHeaderBytes <= image.size()) {
		const QByteArray id = image.mid(position, 4);
		const qsizetype size = le32(image, position + 4);
		const qsizetype body = position + kChunkHeaderBytes;
		if (id == "fmt ") {
			// Sixteen bytes must be present, since the fields read below end at offset 16 (bits
			// per sample starts at 14).
			if (size < kFmtMinBytes || body + kFmtMinBytes > image.size()) {
				*error = QStringLiteral("short format chunk");
				return false;
			}
			if (le16(image, body) != kFormatPcm || le16(image, body + 2) != kChannels ||
			    le16(image, body + 14) != kBitsPerSample) {
				*error = QStringLiteral("not 16-bit mono PCM");
				return false;
			}
			*sampleRate = static_cast<int>(le32(image, body + 4));
			haveFormat = true;
		} else if (id == "data") {
			if (!haveFormat) {
				*error = QStringLiteral("data before format");
				return false;
			}
			// The mask clears the lowest bit so that pcm holds whole 16-bit samples: a size of 7
			// gives 6 bytes.
			const qsizetype available = image.size() - body;
			*pcm = image.mid(body, std::min(size, available) & ~qsizetype(1));
			return true;
		}
		// Chunks are padded to an even length that the size field leaves out: a 5-byte chunk at 12
		// has its body at 20, and the next chunk starts at 20 + 5 + 1 = 26.
		position = body + size + (size & 1);
	}
	*error = QStringLiteral("no data chunk");
	return false;
}

bool WavFile::load(const QString &path, QByteArray *pcm, int *sampleRate, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = file.errorString();
		return false;
	}
	return parse(file.readAll(), pcm, sampleRate, error);
}

QByteArray WavFile::header(int sampleRate, quint32 dataBytes)
{
	const quint16 blockAlign = kChannels * kBitsPerSample / 8;
	QByteArray out("RIFF");
	// The RIFF size leaves out the first 8 bytes of the 44-byte header: 32000 bytes of PCM give
	// 32036.
	put32(out, 36 + dataBytes);
	out.append("WAVEfmt ");
	put32(out, kFmtMinBytes);
	put16(out, kFormatPcm);
	put16(out, kChannels);
	put32(out, static_cast<quint32>(sampleRate));
	put32(out, static_cast<quint32>(sampleRate) * blockAlign);
	put16(out, blockAlign);
	put16(out, kBitsPerSample);
	out.append("data");
	put32(out, dataBytes);
	return out;
}
