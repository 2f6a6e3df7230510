// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class LiveEngines;
class SpeechSynthesizer;
class SpeechWorker;
class Translator;

// The local speech pipeline of one session: the uplink audio is recognised as
// it arrives, each finished sentence is translated per target language, and
// spoken per dubbing language. What comes out is reported through signals, for
// the session to send as the cloud service would.
class LivePipeline : public QObject {
	Q_OBJECT

public:
	// Recognition and synthesis run on the worker's thread; the rest on this object's.
	LivePipeline(SpeechWorker *worker, LiveEngines *engines, QObject *parent);
	~LivePipeline() override;

	void configure(const QString &sourceLanguage, const QJsonArray &targetLanguages, const QString &captionMode);
	void feed(const QByteArray &pcm);

signals:
	// While someone speaks: the words so far.
	void interim(const QString &text);
	// A finished sentence and its translation per language (code to text).
	void finalText(const QString &text, const QJsonObject &translations);
	void caption(const QString &language, const QString &text, double seconds, int clipId);
	void speech(const QString &language, int clipId, int sampleRate, const QByteArray &pcm);

private:
	struct Target {
		QString code;
		bool captions = false;
		bool dubbing = false;
	};

	struct Sentence {
		int clipId = 0;
		QString text;
		QMap<QString, QString> translations;
		QSet<QString> translated; // languages with a real translation, not the source text
		int waiting = 0;
		QElapsedTimer sinceRecognised; // for the --verbose timing lines
	};

	void onPartial(const QString &text);
	void onUtterance(const QString &text);
	Translator *translatorFor(const QString &language);
	void deliver(const std::shared_ptr<Sentence> &sentence);
	struct Speech {
		std::shared_ptr<Sentence> sentence;
		Target target;
		QString captionText;
	};

	void speak(const std::shared_ptr<Sentence> &sentence, const Target &target, const QString &captionText);
	void onSynthesized(int request, const QByteArray &pcm, int sampleRate);
	// Whether a fault of this language is reported for the first time (and now counts as reported).
	bool firstReport(QSet<QString> &reported, const QString &language);

	SpeechWorker *worker;
	SpeechSynthesizer *synthesizer;
	QMap<int, Speech> speaking;
	int nextRequest = 1;
	LiveEngines *engines;
	QString sourceLanguage;
	QList<Target> targets;
	bool originalCaptions = false;
	int nextClipId = 1;
	QSet<QString> reportedUntranslatable;
	QSet<QString> reportedUnspoken;
};
