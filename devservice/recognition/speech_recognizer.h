// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// One session's speech recognition: 16 kHz mono PCM goes in as it arrives;
// "partial" gives the words heard so far while someone speaks, "utterance" the
// whole of what was said once a pause ends it. Both are emitted on the
// object's thread. One engine per implementation (PocketSphinx, Whisper), so
// that the pipeline and the tests can choose either.
class SpeechRecognizer : public QObject {
	Q_OBJECT

public:
	explicit SpeechRecognizer(QObject *parent) : QObject(parent) {}

	// Makes the engine ready (loads what is the session's own); false, with
	// the reason logged and in errorString(), when it cannot.
	virtual bool load() = 0;
	// May be called from any thread.
	virtual bool isReady() const = 0;
	// The spoken language as a code ("en", "es", ...); false, with the reason
	// in errorString(), when the engine cannot hear it (it keeps the last one).
	virtual bool setLanguage(const QString &code) = 0;
	// Takes any number of bytes of 16-bit samples; an odd byte waits for the next call.
	virtual void feed(const QByteArray &pcm16kMono) = 0;
	// Forgets the utterance in progress, for the next session.
	virtual void reset() = 0;

	QString errorString() const { return error; }

signals:
	void partial(const QString &text);
	void utterance(const QString &text);

protected:
	void setErrorString(const QString &reason) { error = reason; }

private:
	QString error;
};
