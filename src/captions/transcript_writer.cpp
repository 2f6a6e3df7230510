// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/transcript_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTimer>

#include "captions/caption_manager.h"
#include "common/logger.h"

namespace {

constexpr Logger kTranscriptLog{"TranscriptWriter: "};

const QString kSrtExtension = QStringLiteral("srt");
const QString kVttExtension = QStringLiteral("vtt");
const QByteArray kVttHeader = QByteArrayLiteral("WEBVTT\n\n");
const QString kFileNameFormat = QStringLiteral("parlanta-%1-%2.%3");
const QString kStartTimeFormat = QStringLiteral("yyyy-MM-dd_HH-mm-ss");
const QString kTranscriptSuffix = QStringLiteral("-transcript");

// Both formats end a cue at its first blank line: a caption's own line breaks
// stay, empty lines go.
QString cueLines(const QString &text)
{
	QStringList lines;
	for (const QString &line : text.split(QLatin1Char('\n'))) {
		const QString trimmed = line.trimmed();
		if (!trimmed.isEmpty())
			lines << trimmed;
	}
	return lines.join(QLatin1Char('\n'));
}

// WebVTT reads "&", "<" and ">" as markup (and "-->" as a timing line); the
// escaped forms show the characters themselves.
QString vttEscaped(const QString &text)
{
	QString escaped = text;
	escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
	escaped.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
	escaped.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
	return escaped;
}

QString cueTime(qint64 ms, QChar fractionSeparator)
{
	ms = std::max<qint64>(ms, 0);
	return QStringLiteral("%1:%2:%3%4%5")
		.arg(ms / 3600000, 2, 10, QLatin1Char('0'))
		.arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
		.arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
		.arg(fractionSeparator)
		.arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// A second set begun within the same second (a quick restart, a recording
// starting) must not truncate the first: it gets a counter. Any entry takes
// a name, a link to nowhere among them: the files are made only where nothing is.
QString freeBaseName(const QString &folder, const QString &startTime)
{
	const QDir dir(folder);
	const QDir::Filters anyEntry = QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot;
	QString name = startTime;
	for (int n = 2; !dir.entryList({QStringLiteral("parlanta-%1-*").arg(name)}, anyEntry).isEmpty(); ++n)
		name = QStringLiteral("%1_%2").arg(startTime).arg(n);
	return name;
}

struct FolderState {
	QString reason; // empty when usable
	quint64 device = 0;
	quint64 inode = 0;
};

// The system's own reason where it gives one. A name that is not valid UTF-8
// on disk reaches this code with replacement characters, which name another
// path: the folder can be chosen but never reached.
FolderState folderState(const QString &folder)
{
	if (folder.isEmpty())
		return {QStringLiteral("no folder is set")};
	if (folder.contains(QChar::ReplacementCharacter))
		return {QStringLiteral("its name is not valid UTF-8")};
	const QByteArray name = QFile::encodeName(folder);
	struct stat status = {};
	if (::stat(name.constData(), &status) != 0)
		return {QString::fromLocal8Bit(std::strerror(errno))};
	if (!S_ISDIR(status.st_mode))
		return {QString::fromLocal8Bit(std::strerror(ENOTDIR))};
	if (::access(name.constData(), W_OK | X_OK) != 0)
		return {QString::fromLocal8Bit(std::strerror(errno))};
	return {QString(), quint64(status.st_dev), quint64(status.st_ino)};
}

}

TranscriptWriter::TranscriptWriter(const QString &folder, const QDateTime &startedAt, qint64 timelineOffsetMs,
				   QObject *parent)
	: QObject(parent), folder(folder), baseName(freeBaseName(folder, startedAt.toString(kStartTimeFormat))),
	  offsetMs(std::max<qint64>(timelineOffsetMs, 0))
{
	clock.start();
	const FolderState state = folderState(folder);
	folderReason = state.reason;
	folderDevice = state.device;
	folderInode = state.inode;
	writable = folderReason.isEmpty();
	if (!writable)
		kTranscriptLog.warning("transcript folder '%s' cannot be used (%s); no transcript files are written "
				       "for this session",
				       qUtf8Printable(folder), qUtf8Printable(folderReason));
}

TranscriptWriter::~TranscriptWriter()
{
	finish();
}

QString TranscriptWriter::transcriptTrack(const QString &language)
{
	return language + kTranscriptSuffix;
}

QString TranscriptWriter::filePath(const QString &track, const QString &extension) const
{
	return QDir(folder).filePath(kFileNameFormat.arg(baseName, track, extension));
}

QString TranscriptWriter::srtTime(qint64 ms)
{
	return cueTime(ms, QLatin1Char(','));
}

QString TranscriptWriter::vttTime(qint64 ms)
{
	return cueTime(ms, QLatin1Char('.'));
}

qint64 TranscriptWriter::nowMs() const
{
	return offsetMs + clock.elapsed();
}

void TranscriptWriter::beginCue(const QString &track, const QString &text, int durationMs)
{
	if (!writable)
		return;
	Track &state = trackFor(track);
	const qint64 now = nowMs();
	closeCue(state, now);
	const QString lines = cueLines(text);
	if (lines.isEmpty())
		return;
	state.open = true;
	state.text = lines;
	state.startMs = now;
	state.plannedEndMs = durationMs > 0 ? now + durationMs : -1;
	if (durationMs > 0)
		state.endTimer->start(durationMs);
}

void TranscriptWriter::follow(const CaptionManager *captions)
{
	// A caption held by its speech clip stays past its scheduled time: the cue
	// ends when the caption does, not by itself.
	connect(captions, &CaptionManager::captionShown, this,
		[this](const QString &language, const QString &text) { beginCue(language, text); });
	connect(captions, &CaptionManager::captionHidden, this, &TranscriptWriter::endCue);
}

void TranscriptWriter::endCue(const QString &track)
{
	auto it = tracks.find(track);
	if (it != tracks.end())
		closeCue(*it->second, nowMs());
}

void TranscriptWriter::finish()
{
	const qint64 now = nowMs();
	for (auto &[name, track] : tracks) {
		closeCue(*track, now);
		track->srt.close();
		track->vtt.close();
	}
	writable = false;
}

TranscriptWriter::Track &TranscriptWriter::trackFor(const QString &name)
{
	auto it = tracks.find(name);
	if (it != tracks.end())
		return *it->second;
	auto track = std::make_unique<Track>(filePath(name, kSrtExtension), filePath(name, kVttExtension));
	track->endTimer = new QTimer(this);
	track->endTimer->setSingleShot(true);
	connect(track->endTimer, &QTimer::timeout, this, [this, name] { endCue(name); });
	makeFiles(*track);
	return *tracks.emplace(name, std::move(track)).first->second;
}

// Makes the files that are not made yet, the WebVTT one with its header; a
// file that could not be made is tried again with the next cue.
bool TranscriptWriter::makeFiles(Track &track)
{
	if (track.srt.isOpen() && track.vtt.isOpen() && track.vtt.size() > 0)
		return true;
	for (TranscriptFile *file : {&track.srt, &track.vtt}) {
		if (!file->isOpen() && !file->create()) {
			reportFailure(track, file->path(), file->errorString());
			return false;
		}
	}
	if (!track.vtt.append(kVttHeader)) {
		reportFailure(track, track.vtt.path(), track.vtt.errorString());
		return false;
	}
	kTranscriptLog.info("writing transcript files %s and %s", qUtf8Printable(track.srt.path()),
			    qUtf8Printable(track.vtt.path()));
	return true;
}

void TranscriptWriter::closeCue(Track &track, qint64 atMs)
{
	if (!track.open)
		return;
	track.open = false;
	track.endTimer->stop();
	const qint64 endMs = track.plannedEndMs >= 0 ? std::min(track.plannedEndMs, atMs) : atMs;
	writeCue(track, endMs);
}

// Checked at each cue: a folder deleted during the session would otherwise
// take every later cue into files that no longer have a name.
bool TranscriptWriter::folderStillThere(Track &track)
{
	struct stat status = {};
	const bool same = ::stat(QFile::encodeName(folder).constData(), &status) == 0 &&
			  quint64(status.st_dev) == folderDevice && quint64(status.st_ino) == folderInode;
	if (same)
		return true;
	const QString reason = QStringLiteral("its folder %1 was removed or replaced").arg(folder);
	if (!folderGoneLogged)
		kTranscriptLog.warning("transcript folder '%s' was removed or replaced during the session; later cues "
				       "are lost",
				       qUtf8Printable(folder));
	folderGoneLogged = true;
	reportFailure(track, track.srt.path(), reason);
	return false;
}

void TranscriptWriter::writeCue(Track &track, qint64 endMs)
{
	if (!folderStillThere(track) || !makeFiles(track))
		return;
	// A cue needs a positive length to be shown at all.
	endMs = std::max(endMs, track.startMs + 1);
	const QString srt = QStringLiteral("%1\n%2 --> %3\n%4\n\n")
				    .arg(track.cueCount + 1)
				    .arg(srtTime(track.startMs), srtTime(endMs), track.text);
	const QString vtt =
		QStringLiteral("%1 --> %2\n%3\n\n").arg(vttTime(track.startMs), vttTime(endMs), vttEscaped(track.text));
	const qint64 srtSize = track.srt.size();
	if (!track.srt.append(srt.toUtf8())) {
		reportFailure(track, track.srt.path(), track.srt.errorString());
		return;
	}
	if (!track.vtt.append(vtt.toUtf8())) {
		// The pair stays in step: the cue goes from the SubRip file too.
		track.srt.truncate(srtSize);
		reportFailure(track, track.vtt.path(), track.vtt.errorString());
		return;
	}
	++track.cueCount;
	reportSuccess(track);
}

// One line and one signal per run of failures of a track: a full disk fails
// every cue until there is room again.
void TranscriptWriter::reportFailure(Track &track, const QString &path, const QString &reason)
{
	if (!track.failedPath.isEmpty())
		return;
	track.failedPath = path;
	kTranscriptLog.warning("cannot write transcript file %s: %s; its cues are lost until it can be written again",
			       qUtf8Printable(path), qUtf8Printable(reason));
	emit writeFailed(path, reason);
}

void TranscriptWriter::reportSuccess(Track &track)
{
	if (track.failedPath.isEmpty())
		return;
	const QString path = std::exchange(track.failedPath, QString());
	kTranscriptLog.info("transcript file %s is written again", qUtf8Printable(path));
	emit writeResumed(path);
}
