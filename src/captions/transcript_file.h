// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// One transcript file, made anew and written by appending whole records: a
// write that the system cuts short (a full disk, a file size limit) is taken
// back, so the file never ends inside a record. It is made with O_EXCL and
// O_NOFOLLOW, so a name that exists already, a symbolic link planted in the
// folder among them, is refused and never followed. Every append goes to the
// system at once (there is no buffer of its own): a killed process loses
// nothing that was appended, and a failed append leaves nothing behind to be
// written later.
class TranscriptFile {
public:
	explicit TranscriptFile(const QString &path);
	~TranscriptFile();

	TranscriptFile(const TranscriptFile &) = delete;
	TranscriptFile &operator=(const TranscriptFile &) = delete;

	const QString &path() const { return filePath; }
	bool isOpen() const { return fd >= 0; }
	// The bytes appended and kept.
	qint64 size() const { return kept; }
	// The system's reason for the latest failure, e.g. "No space left on device".
	const QString &errorString() const { return error; }

	bool create();
	// Appends all of bytes, or none of them.
	bool append(const QByteArray &bytes);
	// Takes back what was appended after size bytes.
	bool truncate(qint64 size);
	void close();

private:
	bool fail(int errorNumber);

	const QString filePath;
	int fd = -1;
	qint64 kept = 0;
	QString error;
};
