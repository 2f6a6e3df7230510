// SPDX-License-Identifier: GPL-2.0-or-later
// Transcript sessions that a test cannot run in its own process:
//   transcript_writer_child kill FOLDER       writes two cues, begins a third,
//                                             says "ready" and waits to be killed
//   transcript_writer_child file-size FOLDER  a file size limit (EFBIG) that the
//                                             .srt's next cue just fits, the .vtt's not
//   transcript_writer_child full-disk FOLDER  a 64 KiB file system of its own,
//                                             filled up; the files are copied to FOLDER
// The last two print the writer's reports ("failed NAME: REASON", "resumed
// NAME") and its log lines ("log: ..."), and end with exit code 0, or 77 when
// the system does not let them make their conditions.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <util/base.h>

#include "captions/transcript_writer.h"

namespace {

constexpr int kCannotMakeConditions = 77;
constexpr size_t kFillBlock = 4096;
const QString kTrack = QStringLiteral("de");

void printLog(int, const char *format, va_list args, void *)
{
	std::printf("log: ");
	std::vprintf(format, args);
	std::printf("\n");
	std::fflush(stdout);
}

void printReports(TranscriptWriter &writer)
{
	QObject::connect(&writer, &TranscriptWriter::writeFailed, [](const QString &path, const QString &reason) {
		std::printf("failed %s: %s\n", qUtf8Printable(QFileInfo(path).fileName()), qUtf8Printable(reason));
		std::fflush(stdout);
	});
	QObject::connect(&writer, &TranscriptWriter::writeResumed, [](const QString &path) {
		std::printf("resumed %s\n", qUtf8Printable(QFileInfo(path).fileName()));
		std::fflush(stdout);
	});
	base_set_log_handler(printLog, nullptr);
}

void cue(TranscriptWriter &writer, const QString &text)
{
	writer.beginCue(kTrack, text);
	writer.endCue(kTrack);
}

int killedDuringACue(const QString &folder)
{
	TranscriptWriter writer(folder, QDateTime::currentDateTime(), 0);
	writer.beginCue(kTrack, QStringLiteral("Erster Satz"));
	QThread::msleep(100);
	writer.beginCue(kTrack, QStringLiteral("Zweiter Satz"));
	QThread::msleep(100);
	writer.endCue(kTrack);
	writer.beginCue(kTrack, QStringLiteral("Dritter Satz, nie beendet"));
	std::puts("ready");
	std::fflush(stdout);
	return QCoreApplication::exec();
}

// Cues of equal length: after the first, a limit of twice the .srt's size
// takes the .srt's second cue exactly, and the .vtt (longer by its header)
// only a part of its own.
int overTheFileSizeLimit(const QString &folder)
{
	// Writing past the limit raises SIGXFSZ, which would end the process.
	std::signal(SIGXFSZ, SIG_IGN);
	rlimit original{};
	if (getrlimit(RLIMIT_FSIZE, &original) != 0)
		return kCannotMakeConditions;
	TranscriptWriter writer(folder, QDateTime::currentDateTime(), 0);
	printReports(writer);
	cue(writer, QStringLiteral("Eins"));
	rlimit limited = original;
	limited.rlim_cur = rlim_t(2 * QFileInfo(writer.filePath(kTrack, QStringLiteral("srt"))).size());
	if (setrlimit(RLIMIT_FSIZE, &limited) != 0)
		return kCannotMakeConditions;
	cue(writer, QStringLiteral("Zwei"));
	if (setrlimit(RLIMIT_FSIZE, &original) != 0)
		return kCannotMakeConditions;
	cue(writer, QStringLiteral("Drei"));
	writer.finish();
	return 0;
}

// Fills the file system up to its last byte.
void fill(const QString &path)
{
	const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
	const std::vector<char> block(kFillBlock, 'x');
	while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
	}
	::close(fd);
}

int onAFullDisk(const QString &folder)
{
	// A mount namespace of this process's own, so the small file system is
	// seen by nobody else and goes with the process.
	const QString disk = QDir(folder).filePath(QStringLiteral("disk"));
	if (!QDir().mkpath(disk) || unshare(CLONE_NEWNS) != 0 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("parlanta-test", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
		return kCannotMakeConditions;
	TranscriptWriter writer(disk, QDateTime::currentDateTime(), 0);
	printReports(writer);
	cue(writer, QStringLiteral("Erster Satz"));
	const QString filler = QDir(disk).filePath(QStringLiteral("filler"));
	fill(filler);
	// Longer than the room left in the files' last pages: cut short mid-cue.
	cue(writer, QStringLiteral("Ein langer Satz, ").repeated(600));
	QFile::remove(filler);
	cue(writer, QStringLiteral("Dritter Satz"));
	writer.finish();
	for (const QString &extension : {QStringLiteral("srt"), QStringLiteral("vtt")}) {
		const QString path = writer.filePath(kTrack, extension);
		if (!QFile::copy(path, QDir(folder).filePath(QFileInfo(path).fileName())))
			return 1;
	}
	return 0;
}

}

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	if (argc < 3)
		return 2;
	const QByteArray mode = argv[1];
	const QString folder = QString::fromLocal8Bit(argv[2]);
	if (mode == "kill")
		return killedDuringACue(folder);
	if (mode == "file-size")
		return overTheFileSizeLimit(folder);
	if (mode == "full-disk")
		return onAFullDisk(folder);
	return 2;
}
