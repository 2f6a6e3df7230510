// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;
class QWebSocket;

// Streams speech clips to the plug-in: "tts_start", binary frames at the
// clip's own rate (each frame carries one language-tagged segment per clip in
// progress), then "tts_end". Clips of one language follow each other; clips of
// different languages run side by side.
class ClipSender : public QObject {
	Q_OBJECT

public:
	ClipSender(QWebSocket *socket, QObject *parent);

	void send(const QString &language, int clipId, int sampleRate, const QByteArray &pcm);
	// Seconds of speech sent so far, for the session's usage figures.
	double sentSeconds() const { return secondsSent; }

private:
	struct Clip {
		QString language;
		int clipId = 0;
		int sampleRate = 0;
		QByteArray pcm;
		qsizetype sent = 0;
		QElapsedTimer clock;
	};

	bool languageBusy(const QString &language) const;
	void startClip(Clip clip);
	void onTick();
	void appendSegment(QByteArray &frame, const Clip &clip, qsizetype bytes) const;
	void breakFalseHeaders(QByteArray &pcm) const;
	void startWaitingClips();

	QWebSocket *socket;
	QTimer *tick;
	QList<Clip> running;
	QList<Clip> waiting;
	double secondsSent = 0;
};
