// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/transcript_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>

namespace {

// Read and write for everyone the umask allows, as any file the user makes.
constexpr mode_t kFileMode = 0666;

}

TranscriptFile::TranscriptFile(const QString &path) : filePath(path) {}

TranscriptFile::~TranscriptFile()
{
	close();
}

bool TranscriptFile::create()
{
	const QByteArray name = QFile::encodeName(filePath);
	// O_APPEND: after a failed append is taken back, the next starts at the kept end.
	fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND | O_CLOEXEC, kFileMode);
	if (fd < 0)
		return fail(errno);
	kept = 0;
	return true;
}

bool TranscriptFile::append(const QByteArray &bytes)
{
	if (fd < 0)
		return fail(EBADF);
	qsizetype written = 0;
	while (written < bytes.size()) {
		const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			// A regular file takes at least one byte or says why not.
			const int reason = n < 0 ? errno : EIO;
			truncate(kept);
			return fail(reason);
		}
		written += n;
	}
	kept += written;
	return true;
}

bool TranscriptFile::truncate(qint64 size)
{
	if (fd < 0)
		return fail(EBADF);
	while (::ftruncate(fd, size) != 0) {
		if (errno != EINTR)
			return fail(errno);
	}
	kept = size;
	return true;
}

void TranscriptFile::close()
{
	if (fd >= 0)
		::close(fd);
	fd = -1;
}

bool TranscriptFile::fail(int errorNumber)
{
	error = QString::fromLocal8Bit(std::strerror(errorNumber));
	return false;
}
