// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <vector>

#include <QHash>
#include <QString>

// The pieces of a SentencePiece unigram model (spiece.model, as T5 models ship
// it) and the segmentation SentencePiece makes with them: text normalised
// (NFKC, runs of blanks as one, a word mark before each word), then the
// pieces whose scores sum highest, a character no piece covers as the unknown
// piece. Read here rather than through libsentencepiece: Debian 13's copy
// exports the protobuf it carries, which clashes with the protobuf that
// onnxruntime loads into the same process.
class T5Vocabulary {
public:
	// Reads the pieces from the model file; false with the reason when it is no SentencePiece model.
	bool load(const QString &path, QString *error);

	std::vector<int> encode(const QString &text) const;
	// The pieces' text, word marks made spaces; control and unknown pieces left out.
	QString decode(const std::vector<int> &pieces) const;
	int size() const { return int(pieces.size()); }
	int unknown() const { return unknownId; }

private:
	enum class Type { Normal = 1, Unknown = 2, Control = 3, UserDefined = 4, Unused = 5, Byte = 6 };
	struct Piece {
		QString text;
		float score = 0;
		Type type = Type::Normal;
	};

	bool readPieces(const QByteArray &model, QString *error);

	std::vector<Piece> pieces;
	QHash<QString, int> byText; // the pieces a text may be cut into
	int longest = 0;            // the longest such piece, in UTF-16 units
	int unknownId = -1;
	float unknownScore = 0;
};
