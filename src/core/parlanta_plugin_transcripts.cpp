// SPDX-License-Identifier: GPL-2.0-or-later
// The caption outputs beside the scene: closed captions in the host's outputs
// for one chosen language, and each session's transcript files.
#include "core/parlanta_plugin.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <obs-frontend-api.h>
#include <obs-module.h>
#include <util/config-file.h>

#include "captions/caption_manager.h"
#include "captions/transcript_writer.h"
#include "common/logger.h"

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

// The caption manager's reports go straight to their users: the closed
// captions take the chosen language's captions, read at each caption so that
// a change takes effect with the next one; each session's transcript files
// follow the manager while they are written (beginTranscripts).
void ParlantaPlugin::connectCaptionReports()
{
	closedCaptions.setRows(settings_.captionStyle().lines);
	connect(&settings_, &Settings::captionStyleChanged, this,
		[this](const CaptionStyle &style) { closedCaptions.setRows(style.lines); });
	connect(captionManager, &CaptionManager::captionShown, this,
		[this](const QString &language, const QString &text, int displayMs) {
			if (language == settings_.streamCaptionLanguage())
				closedCaptions.send(text, displayMs);
		});
}

void ParlantaPlugin::setClosedCaptionOutputs(StreamCaptionSender::OutputList outputs)
{
	closedCaptions = StreamCaptionSender(std::move(outputs), this);
	closedCaptions.setRows(settings_.captionStyle().lines);
}

void ParlantaPlugin::beginTranscripts()
{
	if (transcriptWriter || !settings_.transcriptFiles())
		return;
	// Cue times line up with the recording when one runs: a recording that
	// runs already sets the files' zero point to its own start (from the
	// frames it has written), one that starts later begins a new set
	// (onRecordingStarted); without one, the zero point is the session's start.
	const QString folder = settings_.transcriptFolderInUse();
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
	if (captionManager)
		transcriptWriter->follow(captionManager);
}

void ParlantaPlugin::onRecordingStarted()
{
	if (!transcriptWriter)
		return;
	// The files in progress end here; the new set lines up with the recording.
	kPluginLog.info("recording started: new transcript files from here on");
	endTranscripts();
	beginTranscripts();
}

void ParlantaPlugin::endTranscripts()
{
	if (!transcriptWriter)
		return;
	transcriptWriter->finish();
	delete transcriptWriter;
	transcriptWriter = nullptr;
}

bool ParlantaPlugin::closedCaptionsFromTranscript() const
{
	// A caption language of the same code is shown on screen: its captions win.
	return settings_.streamCaptionLanguage() == settings_.sourceLanguage() &&
	       !settings_.captionLanguages().contains(settings_.sourceLanguage());
}

// The words being recognised also roll up in the spoken language's caption
// source when the streamer asks for them; translated languages wait for
// their whole captions.
void ParlantaPlugin::onTranscriptInterim(const QString &received)
{
	const QString text = wordFilter.apply(received);
	if (captionManager && settings_.showWordsWhileSpeaking())
		captionManager->onWordsWhileSpeaking(settings_.sourceLanguage(), text);
	emit transcriptUpdated(text);
}

void ParlantaPlugin::onTranscriptFinal(const QString &received, const QJsonObject & /*translations*/)
{
	const QString text = wordFilter.apply(received);
	const int displayMs = CaptionManager::calcDisplayMs(text, kTranscriptPace);
	if (transcriptWriter)
		transcriptWriter->beginCue(TranscriptWriter::transcriptTrack(settings_.sourceLanguage()), text,
					   displayMs);
	if (closedCaptionsFromTranscript())
		closedCaptions.send(text, displayMs);
	emit transcriptFinished(text);
}
