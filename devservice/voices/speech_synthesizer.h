// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Speech from text in one voice, chosen when the engine is made. A session
// holds one per dubbing language; the engines behind it differ in how they
// make the sound (a process per clip, a shared neural voice).
class SpeechSynthesizer : public QObject {
	Q_OBJECT

public:
	using QObject::QObject;

	// Starts one clip and returns at once; synthesized() reports it with the
	// same request number, on this object's thread.
	virtual void synthesize(int request, const QString &text) = 0;

signals:
	// pcm16: signed 16-bit mono PCM at sampleRate; empty when synthesis failed
	// (already logged) or the text had nothing to say.
	void synthesized(int request, const QByteArray &pcm16, int sampleRate);
};
