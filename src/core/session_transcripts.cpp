// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/session_transcripts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <obs.hpp>

#include "captions/caption_manager.h"
#include "captions/transcript_writer.h"
#include "common/logger.h"
#include "core/settings.h"

namespace {

// The final transcript is shown for as long as a caption of its length.
constexpr float kTranscriptPace = 1.0f;
constexpr qint64 kMsPerSecond = 1000;

// How long the host's recording has been running, or 0 without one: the
// recorded frames at the canvas's frame rate.
qint64 recordingElapsedMs()
{
	OBSOutputAutoRelease recording = obs_frontend_get_recording_output();
	obs_video_info video = {};
	if (!recording || !obs_output_active(recording) || !obs_get_video_info(&video) || video.fps_num == 0)
		return 0;
	return static_cast<qint64>(obs_output_get_total_frames(recording)) * kMsPerSecond * video.fps_den /
	       video.fps_num;
}

QString localText(const char *key)
{
	return QString::fromUtf8(obs_module_text(key));
}

}

int SessionTranscripts::displayMs(const QString &text)
{
	return CaptionManager::calcDisplayMs(text, kTranscriptPace);
}

SessionTranscripts::SessionTranscripts(Settings &settings, CaptionManager &captions, QObject *parent)
	: QObject(parent), settings(settings), captions(captions)
{
}

SessionTranscripts::~SessionTranscripts()
{
	end();
}

// A session's files span its reconnections: they begin at its first
// connection and end when the client is back to Disconnected.
void SessionTranscripts::onSessionState(WsState state)
{
	if (state == WsState::Connected)
		begin();
	else if (state == WsState::Disconnected)
		end();
}

void SessionTranscripts::begin()
{
	if (transcriptWriter || !settings.transcriptFiles())
		return;
	// Cue times line up with the recording when one runs: a recording that
	// runs already sets the files' zero point to its own start (from the
	// frames it has written), one that starts later begins a new set
	// (onRecordingStarted); without one, the zero point is the session's start.
	const QString folder = settings.transcriptFolderInUse();
	transcriptWriter = new TranscriptWriter(folder, QDateTime::currentDateTime(), recordingElapsedMs(), this);
	// The writer has logged its failures; the user is told where they look.
	// Queued: the writer begins as the session connects, and the message must
	// follow, not precede, the connected state on the dock's status line.
	if (!transcriptWriter->isWritable()) {
		const QString message =
			localText("Transcript.FolderUnusable")
				.arg(QDir::toNativeSeparators(folder), transcriptWriter->unusableReason());
		QMetaObject::invokeMethod(this, [this, message] { emit errorOccurred(message); }, Qt::QueuedConnection);
	}
	connect(transcriptWriter, &TranscriptWriter::writeFailed, this,
		[this](const QString &path, const QString &reason) {
			emit errorOccurred(localText("Transcript.WriteFailed").arg(QFileInfo(path).fileName(), reason));
		});
	connect(transcriptWriter, &TranscriptWriter::writeResumed, this, [this](const QString &path) {
		emit noticeOccurred(localText("Transcript.WriteResumed").arg(QFileInfo(path).fileName()));
	});
	transcriptWriter->follow(&captions);
}

void SessionTranscripts::onRecordingStarted()
{
	if (!transcriptWriter)
		return;
	// The files in progress end here; the new set lines up with the recording.
	kPluginLog.info("recording started: new transcript files from here on");
	end();
	begin();
}

void SessionTranscripts::end()
{
	if (!transcriptWriter)
		return;
	transcriptWriter->finish();
	delete transcriptWriter;
	transcriptWriter = nullptr;
}

void SessionTranscripts::addTranscript(const QString &text, int displayMs)
{
	if (transcriptWriter)
		transcriptWriter->beginCue(TranscriptWriter::transcriptTrack(settings.sourceLanguage()), text,
					   displayMs);
}
