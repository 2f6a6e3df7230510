// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/t5_vocabulary.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <QFile>

namespace {

// SentencePiece's mark of a word's start ("▁").
constexpr char16_t kWordMark = 0x2581;
// What SentencePiece takes off the lowest score for a character no piece covers.
constexpr float kUnknownPenalty = 10.0f;

// The protobuf wire format, as far as a model file needs it.
enum WireType { kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5 };
constexpr int kPiecesField = 1; // ModelProto.pieces
constexpr int kPieceText = 1;   // SentencePiece.piece
constexpr int kPieceScore = 2;  // SentencePiece.score
constexpr int kPieceType = 3;   // SentencePiece.type

class WireReader {
public:
	explicit WireReader(const QByteArray &bytes) : data(bytes.constData()), end(bytes.constData() + bytes.size()) {}

	bool atEnd() const { return data == end; }
	bool failed() const { return broken; }

	quint64 varint()
	{
		quint64 value = 0;
		for (int shift = 0; shift < 64 && data < end; shift += 7) {
			const auto byte = static_cast<unsigned char>(*data++);
			value |= quint64(byte & 0x7f) << shift;
			if (!(byte & 0x80))
				return value;
		}
		broken = true;
		return 0;
	}

	// The next field's number and type; false at the end or when broken.
	bool next(int *field, int *type)
	{
		if (atEnd() || broken)
			return false;
		const quint64 tag = varint();
		*field = int(tag >> 3);
		*type = int(tag & 7);
		return !broken;
	}

	QByteArray bytes()
	{
		const quint64 length = varint();
		if (broken || length > quint64(end - data)) {
			broken = true;
			return {};
		}
		const QByteArray value(data, qsizetype(length));
		data += length;
		return value;
	}

	float fixed32()
	{
		float value = 0;
		if (end - data < 4) {
			broken = true;
			return value;
		}
		std::memcpy(&value, data, sizeof value);
		data += 4;
		return value;
	}

	void skip(int type)
	{
		if (type == kVarint)
			varint();
		else if (type == kLengthDelimited)
			bytes();
		else if (type == kFixed32)
			fixed32();
		else if (type == kFixed64 && end - data >= 8)
			data += 8;
		else
			broken = true;
	}

private:
	const char *data;
	const char *end;
	bool broken = false;
};

// SentencePiece's default normalisation for T5 ("nmt_nfkc"): NFKC, blanks
// trimmed and each run made one word mark, and a word mark before the first word.
QString normalised(const QString &text)
{
	const QString words = text.normalized(QString::NormalizationForm_KC).simplified();
	if (words.isEmpty())
		return words;
	return QChar(kWordMark) + QString(words).replace(QLatin1Char(' '), QChar(kWordMark));
}

}

bool T5Vocabulary::load(const QString &path, QString *error)
{
	QFile file(path);
	if (!file.open(QIODevice::ReadOnly)) {
		*error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
		return false;
	}
	if (!readPieces(file.readAll(), error)) {
		*error = QStringLiteral("%1 is not a SentencePiece model (%2)").arg(path, *error);
		return false;
	}
	return true;
}

bool T5Vocabulary::readPieces(const QByteArray &model, QString *error)
{
	WireReader reader(model);
	int field = 0;
	int type = 0;
	float lowest = std::numeric_limits<float>::max();
	while (reader.next(&field, &type)) {
		if (field != kPiecesField || type != kLengthDelimited) {
			reader.skip(type);
			continue;
		}
		const QByteArray bytes = reader.bytes(); // the reader points into it
		WireReader entry(bytes);
		Piece piece;
		while (entry.next(&field, &type)) {
			if (field == kPieceText && type == kLengthDelimited)
				piece.text = QString::fromUtf8(entry.bytes());
			else if (field == kPieceScore && type == kFixed32)
				piece.score = entry.fixed32();
			else if (field == kPieceType && type == kVarint)
				piece.type = Type(entry.varint());
			else
				entry.skip(type);
		}
		if (entry.failed() || piece.text.isEmpty()) {
			*error = QStringLiteral("piece %1 is unreadable").arg(pieces.size());
			return false;
		}
		const int id = int(pieces.size());
		if (piece.type == Type::Unknown)
			unknownId = id;
		if (piece.type == Type::Normal || piece.type == Type::UserDefined) {
			byText.insert(piece.text, id);
			longest = std::max(longest, int(piece.text.size()));
			lowest = std::min(lowest, piece.score);
		}
		pieces.push_back(piece);
	}
	if (reader.failed() || byText.isEmpty() || unknownId < 0) {
		*error = reader.failed() ? QStringLiteral("cut off or corrupt") : QStringLiteral("no pieces");
		return false;
	}
	unknownScore = lowest - kUnknownPenalty;
	return true;
}

// The best segmentation by dynamic programming over the text's positions, as
// SentencePiece's unigram model does it: best[i] is the highest score of the
// text up to i, reached with the piece that ends there.
std::vector<int> T5Vocabulary::encode(const QString &text) const
{
	const QString input = normalised(text);
	const int length = int(input.size());
	struct Best {
		float score = -std::numeric_limits<float>::infinity();
		int start = -1;
		int piece = -1;
	};
	std::vector<Best> best(std::size_t(length) + 1);
	best[0].score = 0;
	for (int start = 0; start < length; ++start) {
		if (best[std::size_t(start)].start < 0 && start > 0)
			continue;
		const float reached = best[std::size_t(start)].score;
		bool covered = false;
		const int last = std::min(length, start + longest);
		for (int end = start + 1; end <= last; ++end) {
			const auto found = byText.constFind(QStringView(input).mid(start, end - start).toString());
			if (found == byText.cend())
				continue;
			const Piece &piece = pieces[std::size_t(*found)];
			covered = covered || end - start == (input.at(start).isHighSurrogate() ? 2 : 1);
			Best &candidate = best[std::size_t(end)];
			if (reached + piece.score > candidate.score)
				candidate = Best{reached + piece.score, start, *found};
		}
		if (!covered) {
			const int end = start + (input.at(start).isHighSurrogate() && start + 1 < length ? 2 : 1);
			Best &candidate = best[std::size_t(end)];
			if (reached + unknownScore > candidate.score)
				candidate = Best{reached + unknownScore, start, unknownId};
		}
	}
	std::vector<int> ids;
	for (int end = length; end > 0; end = best[std::size_t(end)].start)
		ids.push_back(best[std::size_t(end)].piece);
	std::reverse(ids.begin(), ids.end());
	// Unknown characters in a row are one unknown piece, as SentencePiece gives them.
	ids.erase(std::unique(ids.begin(), ids.end(),
			      [this](int a, int b) { return a == unknownId && b == unknownId; }),
		  ids.end());
	return ids;
}

QString T5Vocabulary::decode(const std::vector<int> &ids) const
{
	QString text;
	for (const int id : ids) {
		if (id < 0 || id >= size())
			continue;
		const Piece &piece = pieces[std::size_t(id)];
		if (piece.type == Type::Normal || piece.type == Type::UserDefined)
			text += piece.text;
	}
	return text.replace(QChar(kWordMark), QLatin1Char(' ')).trimmed();
}
