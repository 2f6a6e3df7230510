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

// The local speech pipeline of one session: the uplink audio is recognised as
// it arrives, each finished sentence is translated per target language, and
// spoken per dubbing language. What comes out is reported through signals, for
// the session to send as the cloud service would.
class LivePipeline : public QObject {
	Q_OBJECT

public:
	// Recognition and synthesis run on the worker's thread; the rest on this object's.
	// session: the session's number, its turn in the shared engines' queues.
	LivePipeline(SpeechWorker *worker, LiveEngines *engines, int session, QObject *parent);
	~LivePipeline() override;

	// Why a session with these languages cannot be served; empty when it can.
	static QString refusal(const LiveEngines &engines, const QString &sourceLanguage,
			       const QJsonArray &targetLanguages, const QString &captionMode);
	// A target language the pipeline cannot translate into gets neither captions
	// nor speech (never the spoken words in the place of a translation).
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
		QMap<QString, QString> translations; // only real translations (and the spoken language itself)
		int waiting = 0;
		QElapsedTimer sinceRecognised; // for the --verbose timing lines and the stages' costs
	};

	static QList<Target> targetsOf(const QJsonArray &targetLanguages);
	void onPartial(const QString &text);
	void onUtterance(const QString &text);
	// Whether the pipeline translates into the language (said once in the log when it does not).
	bool translates(const QString &language);
	// The transcript with every translation, once the last has come.
	void finish(const std::shared_ptr<Sentence> &sentence);
	// One language's caption, or its speech (whose caption follows it).
	void deliver(const std::shared_ptr<Sentence> &sentence, const Target &target);
	struct Speech {
		QElapsedTimer sinceAsked;
		std::shared_ptr<Sentence> sentence;
		Target target;
		QString captionText;
	};

	void speak(SpeechSynthesizer *synthesizer, const std::shared_ptr<Sentence> &sentence, const Target &target,
		   const QString &captionText);
	// The session's voice for the language, made at its first clip; null when no engine speaks it.
	SpeechSynthesizer *synthesizerFor(const QString &language);
	void onSynthesized(int request, const QByteArray &pcm, int sampleRate);
	// Whether a fault of this language is reported for the first time (and now counts as reported).
	bool firstReport(QSet<QString> &reported, const QString &language);

	SpeechWorker *worker;
	const int session;
	// One voice per dubbing language, made at its first clip, living on the worker's thread.
	QMap<QString, SpeechSynthesizer *> synthesizers;
	QMap<int, Speech> speaking;
	int nextRequest = 1;
	LiveEngines *engines;
	QString sourceLanguage;
	QList<Target> targets;
	bool originalCaptions = false;
	int nextClipId = 1;
	QSet<QString> reportedUntranslatable;
	// The cost of each stage in this session, logged at its end for the benchmarks.
	struct StageCost {
		double busySeconds = 0;
		double mediaSeconds = 0;
		int items = 0;
	};
	void logCosts() const;
	double recognitionBusyAtStart = 0;
	qint64 recognitionBytesAtStart = 0;
	StageCost translation;
	StageCost voice;
};
