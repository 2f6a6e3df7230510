// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

class ClipSender;
class QWebSocket;
class SpeechSynthesizer;
class SpeechWorker;
class TextTranslator;

// The local speech pipeline of one session: the uplink audio is recognised as
// it arrives, each finished sentence is translated per target language, and
// spoken per dubbing language; what comes out is sent as the cloud service
// would send it.
class LivePipeline : public QObject {
	Q_OBJECT

public:
	// Recognition and synthesis run on the worker's thread; the rest on this object's.
	LivePipeline(QWebSocket *socket, ClipSender *clips, SpeechWorker *worker,
		     const QMap<QString, TextTranslator *> &translators, QObject *parent);
	~LivePipeline() override;

	void configure(const QString &sourceLanguage, const QJsonArray &targetLanguages, const QString &captionMode);
	void feed(const QByteArray &pcm);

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
	TextTranslator *translatorFor(const QString &language);
	void deliver(const std::shared_ptr<Sentence> &sentence);
	struct Speech {
		std::shared_ptr<Sentence> sentence;
		Target target;
		QString captionText;
	};

	void speak(const std::shared_ptr<Sentence> &sentence, const Target &target, const QString &captionText);
	void onSynthesized(int request, const QByteArray &pcm, int sampleRate);
	void sendCaption(const QString &language, const QString &text, double seconds, int clipId);
	// Whether a fault of this language is reported for the first time (and now counts as reported).
	bool firstReport(QSet<QString> &reported, const QString &language);

	QWebSocket *socket;
	ClipSender *clips;
	SpeechWorker *worker;
	SpeechSynthesizer *synthesizer;
	QMap<int, Speech> speaking;
	int nextRequest = 1;
	QMap<QString, TextTranslator *> translators;
	QString sourceLanguage;
	QList<Target> targets;
	bool originalCaptions = false;
	int nextClipId = 1;
	QSet<QString> reportedUntranslatable;
	QSet<QString> reportedUnspoken;
};
