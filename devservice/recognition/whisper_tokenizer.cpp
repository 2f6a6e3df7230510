// SPDX-License-Identifier: GPL-2.0-or-later
#include "recognition/whisper_tokenizer.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Far above any Whisper vocabulary (51865 tokens): a bound on what a file can make it hold.
constexpr qint64 kMostTokens = 1 << 20;

// GPT-2's printable stand-ins for bytes: the printable Latin-1 characters stand
// for themselves, the other 68 bytes for U+0100 onwards, in byte order.
QHash<char32_t, char> standInBytes()
{
	QHash<char32_t, char> bytes;
	char32_t next = 0x100;
	for (int byte = 0; byte < 256; ++byte) {
		const bool printable = (byte >= '!' && byte <= '~') || (byte >= 0xA1 && byte <= 0xAC) || byte >= 0xAE;
		bytes.insert(printable ? char32_t(byte) : next++, char(byte));
	}
	return bytes;
}

bool readObject(const QString &path, QJsonObject *object, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
		return false;
	}
	QJsonParseError parse;
	const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
	if (!document.isObject()) {
		*error = QStringLiteral("%1 is not a JSON object: %2").arg(path, parse.errorString());
		return false;
	}
	*object = document.object();
	return true;
}

}

bool WhisperTokenizer::load(const QString &vocabularyPath, const QString &addedTokensPath, QString *error)
{
	QJsonObject vocabulary;
	QJsonObject added;
	if (!readObject(vocabularyPath, &vocabulary, error) || !readObject(addedTokensPath, &added, error))
		return false;
	const QHash<char32_t, char> bytes = standInBytes();
	for (auto entry = vocabulary.constBegin(); entry != vocabulary.constEnd(); ++entry) {
		// A value that is not an integer reads as -1 and is refused with the negative ids.
		const qint64 id = entry.value().toInteger(-1);
		if (id < 0 || id > kMostTokens) {
			*error = QStringLiteral("%1: token \"%2\" has no valid id").arg(vocabularyPath, entry.key());
			return false;
		}
		// Entries come in the order of their keys, not their ids, so the table grows as needed; an
		// id no entry names keeps empty bytes.
		if (size_t(id) >= bytesOfToken.size())
			bytesOfToken.resize(size_t(id) + 1);
		QByteArray &text = bytesOfToken[size_t(id)];
		for (const char32_t character : entry.key().toUcs4())
			text.append(bytes.value(character, '?'));
	}
	// A value that is not an integer is kept as -1, which special() also gives for an unknown
	// name.
	for (auto entry = added.constBegin(); entry != added.constEnd(); ++entry)
		specials.insert(entry.key(), entry.value().toInteger(-1));
	return true;
}

QString WhisperTokenizer::decode(const std::vector<int64_t> &tokens) const
{
	// Bytes are joined before the conversion because one UTF-8 character may be split between
	// tokens.
	QByteArray text;
	for (const int64_t token : tokens) {
		if (token >= 0 && token < int64_t(bytesOfToken.size()))
			text.append(bytesOfToken[size_t(token)]);
	}
	// Trimming drops the space that a first word's token often carries.
	return QString::fromUtf8(text).trimmed();
}
