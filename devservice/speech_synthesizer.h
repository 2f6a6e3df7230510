// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Speech from text with espeak-ng, one process per clip: the text goes in on
// stdin (never as an argument, where a leading "-" would read as an option),
// a WAV comes back on stdout.
class SpeechSynthesizer : public QObject {
	Q_OBJECT

public:
	explicit SpeechSynthesizer(QObject *parent);

	// Starts one clip; synthesized() reports it with the same request number.
	void synthesize(int request, const QString &voice, const QString &text);

	// Waits for the clip: only for loading a scenario, before any connection.
	static bool synthesizeNow(const QString &voice, const QString &text, int timeoutMs, QByteArray *pcm,
				  int *sampleRate, QString *error);

signals:
	// pcm is empty when synthesis failed (already logged).
	void synthesized(int request, const QByteArray &pcm, int sampleRate);
};
