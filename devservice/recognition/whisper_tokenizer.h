// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>
#include <vector>

#include <QHash>
#include <QString>

// Whisper's tokens as text: the byte-level BPE vocabulary (vocab.json, each
// token's bytes written as printable characters, as GPT-2's) and the special
// tokens (added_tokens.json: <|startoftranscript|>, <|en|>, ...).
// Immutable after load: one instance serves every thread.
class WhisperTokenizer {
public:
	// False, with the reason in error, when a file cannot be read.
	bool load(const QString &vocabularyPath, const QString &addedTokensPath, QString *error);

	// The id of a special token such as "<|transcribe|>", or -1.
	int64_t special(const QString &name) const { return specials.value(name, -1); }
	// The text of tokens of the vocabulary; special tokens are left out.
	QString decode(const std::vector<int64_t> &tokens) const;

private:
	std::vector<QByteArray> bytesOfToken;
	QHash<QString, int64_t> specials;
};
