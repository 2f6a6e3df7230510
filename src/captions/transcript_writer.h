// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <map>
#include <memory>

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include "captions/transcript_file.h"

class CaptionManager;
class QTimer;

// Writes one session's captions as SubRip (.srt) and WebVTT (.vtt) files, one
// pair per track (a caption language, or the spoken language's transcript),
// named after the session's start time and the track. A cue is written, and
// handed to the system, as soon as it completes, so a crash of the process
// loses at most the cue still on screen. A cue is written whole to both files
// of its track or to neither; after a failure (a full disk) the next cue tries
// again, so the pair stays in step and resumes once there is room.
//
// Cue times count from the writer's zero point: the moment it was made, moved
// back by timelineOffsetMs. The controller passes how long a recording has
// already been running when the session starts, so that the files line up
// with that recording; without one the times count from the session's start.
//
// Runs on the host's user-interface thread only.
class TranscriptWriter : public QObject {
	Q_OBJECT

public:
	TranscriptWriter(const QString &folder, const QDateTime &startedAt, qint64 timelineOffsetMs,
			 QObject *parent = nullptr);
	~TranscriptWriter() override;

	// False when the folder cannot be used; that was logged once with the
	// reason, and every cue is dropped.
	bool isWritable() const { return writable; }
	// Why the folder cannot be used, e.g. "No such file or directory"; empty when it can.
	const QString &unusableReason() const { return folderReason; }

	// Starts a cue on a track, ending the one it still shows. With a positive
	// durationMs the cue also ends by itself after that time.
	void beginCue(const QString &track, const QString &text, int durationMs = 0);
	void endCue(const QString &track);
	// Ends every open cue and closes the files; no cue is written after it.
	void finish();

	// From now until this writer goes, every caption the manager shows is a
	// cue of its language's track, ending when the manager hides it.
	void follow(const CaptionManager *captions);

	QString filePath(const QString &track, const QString &extension) const;
	static QString transcriptTrack(const QString &language);

	// The cue time forms of the two formats, e.g. "01:02:03,004" and "01:02:03.004".
	static QString srtTime(qint64 ms);
	static QString vttTime(qint64 ms);

signals:
	// A track's files could not be written, for the system's reason: its cues
	// are lost until a write succeeds again. Said once until then.
	void writeFailed(const QString &path, const QString &reason);
	// The track whose file at path had failed is written again.
	void writeResumed(const QString &path);

private:
	struct Track {
		Track(const QString &srtPath, const QString &vttPath) : srt(srtPath), vtt(vttPath) {}

		TranscriptFile srt;
		TranscriptFile vtt;
		int cueCount = 0;   // written to both
		QString failedPath; // while writes fail: the file that failed first
		bool open = false;  // a cue is on screen
		QString text;
		qint64 startMs = 0;
		qint64 plannedEndMs = -1;
		QTimer *endTimer = nullptr;
	};

	qint64 nowMs() const;
	Track &trackFor(const QString &track);
	bool makeFiles(Track &track);
	void closeCue(Track &track, qint64 atMs);
	void writeCue(Track &track, qint64 endMs);
	void reportFailure(Track &track, const QString &path, const QString &reason);
	bool folderStillThere(Track &track);
	void reportSuccess(Track &track);

	QString folder;
	QString baseName;
	QElapsedTimer clock;
	qint64 offsetMs;
	bool writable;
	QString folderReason;
	// The folder's identity when the session began: files written after it
	// was removed (or replaced by another of that name) would reach no one.
	quint64 folderDevice = 0;
	quint64 folderInode = 0;
	bool folderGoneLogged = false;
	std::map<QString, std::unique_ptr<Track>> tracks;
};
