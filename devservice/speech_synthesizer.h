// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QByteArray>
#include <QObject>
#include <QString>

// Speech from text with espeak-ng, one process per clip: the text goes in on
// stdin (never as an argument, where a leading "-" would read as an option),
// a WAV comes back on stdout.
class SpeechSynthesizer : public QObject {
	Q_OBJECT

public:
	// pcm is empty when synthesis failed (already logged).
	using Done = std::function<void(const QByteArray &pcm, int sampleRate)>;

	explicit SpeechSynthesizer(QObject *parent);

	// Starts one clip; done runs on this object's thread when it is ready.
	void synthesize(const QString &voice, const QString &text, Done done);

	// Waits for the clip: only for loading a scenario, before any connection.
	static bool synthesizeNow(const QString &voice, const QString &text, int timeoutMs, QByteArray *pcm,
				  int *sampleRate, QString *error);
};
