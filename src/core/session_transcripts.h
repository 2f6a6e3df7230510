// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include "common/ws_state.h"

class CaptionManager;
class Settings;
class TranscriptWriter;

// Each session's transcript files, when the user keeps them: they begin as a
// session first connects, span its reconnections, and end when it is back to
// Disconnected or the plug-in shuts down. A recording that starts begins a
// new set, timed from its start. The writer follows the caption manager's
// captions; the final transcript comes in as a cue of its own.
//
// User-interface thread.
class SessionTranscripts : public QObject {
	Q_OBJECT

public:
	// How long a final transcript is shown, as a caption of its length is.
	static int displayMs(const QString &text);

	SessionTranscripts(Settings &settings, CaptionManager &captions, QObject *parent = nullptr);
	~SessionTranscripts() override;

	void onSessionState(WsState state);
	void onRecordingStarted();
	void addTranscript(const QString &text, int displayMs);
	// Writes the last cue and closes the files.
	void end();
	// The files being written, none between sessions.
	TranscriptWriter *writer() const { return transcriptWriter; }

signals:
	// A failure for the user to see, in the user's language.
	void errorOccurred(const QString &msg);
	// Writing works again after a failure.
	void noticeOccurred(const QString &msg);

private:
	void begin();

	Settings &settings;
	CaptionManager &captions;
	TranscriptWriter *transcriptWriter = nullptr;
};
