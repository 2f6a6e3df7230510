// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <optional>

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include "common/caption_style.h"
#include "common/constants.h"
#include "common/language_target.h"

// The user's settings: the one place that holds them, checks them, keeps them
// in the settings file and says what changed. The dock reads and sets them
// here; the parts that use a group of them follow its signal. The API key is
// not among them: it lives in the credential store.
//
// Every setter brings its value into range, and when that changes anything it
// stores it, rewrites the file whole and emits its group's signal. A value
// from the file that is out of range or of the wrong type loads as its
// default. Members of the file that these settings do not know (a newer
// version's) are written back as they were read.
//
// Until a load has succeeded or the user has changed a setting nothing is
// saved, so a file that could not be used is never replaced by defaults.
//
// User-interface thread only.
class Settings : public QObject {
	Q_OBJECT

public:
	static constexpr QLatin1StringView kServiceCloud{"cloud"};
	static constexpr QLatin1StringView kServiceLocal{"local"};

	explicit Settings(QObject *parent = nullptr);

	// "config.json" in "parlanta-obs" under ".config" in the user's home folder.
	static QString filePath();

	// Reads the file into the settings; a missing file keeps the defaults.
	// Emits nothing: it runs before anything follows the settings.
	void load();
	// Writes every setting, when saving is allowed (see above).
	void save();
	// Where a file that could not be used at load was moved, empty when none was.
	QString setAsideFile() const { return setAside; }

	// The key an older file still holds, when its "apiKey" member is a string.
	// It is written back until dropFileApiKey() (the next save leaves it out).
	std::optional<QString> fileApiKey() const { return fileKey; }
	void dropFileApiKey();

	QString audioSource() const { return audioSource_; }
	QString sourceLanguage() const { return sourceLanguage_; }
	const LanguageTargets &languageTargets() const { return languageTargets_; }
	// Lists derived from the targets, in ascending code order.
	QStringList targetLanguageCodes() const { return languageTargets_.keys(); }
	QStringList captionLanguages() const;
	QStringList dubbingLanguages() const;
	// The targets as the session and the file carry them.
	QJsonArray buildTargetLanguagesJson() const { return languageTargetsToJson(languageTargets_); }
	QString captionMode() const { return captionMode_; }
	const CaptionStyle &captionStyle() const { return captionStyle_; }
	// Caption languages with a font and colours of their own.
	const CaptionLanguageLooks &captionLanguageLooks() const { return captionLanguageLooks_; }
	float duckingLevel() const { return duckingLevel_; }
	float speechLevel() const { return speechLevel_; }
	bool muteOriginal() const { return muteOriginal_; }
	bool autoConnect() const { return autoConnect_; }
	bool dockVisible() const { return dockVisible_; }
	// The language sent as closed captions into the host's outputs: a caption
	// language, or the spoken language for its final transcript; empty is off.
	QString streamCaptionLanguage() const { return streamCaptionLanguage_; }
	// Transcript files of each session; an empty folder means the host's
	// recording folder, or the user's Videos folder.
	bool transcriptFiles() const { return transcriptFiles_; }
	// Caption languages written into a text source of the user's own (code to
	// source name) instead of being drawn by the plug-in's caption source.
	QMap<QString, QString> captionTextSources() const { return captionTextSources_; }
	QString transcriptFolder() const { return transcriptFolder_; }
	// The folder the next session's files go to: the chosen one, else the
	// host's recording folder, else the user's Videos folder.
	QString transcriptFolderInUse() const;
	// What the stream hears during a session: empty for the original, or the
	// code of the language whose dub takes the original's place on the
	// stream's audio track.
	QString streamAudioLanguage() const { return streamAudioLanguage_; }
	// Each dub on a recording track of its own during a session.
	bool dubRecordingTracks() const { return dubRecordingTracks_; }
	// Where a session's speech goes: Parlanta's cloud (kServiceCloud, the
	// default) or the local pipeline on this computer (kServiceLocal), which
	// needs no account.
	QString service() const { return service_; }
	bool usesLocalService() const { return service_ == kServiceLocal; }
	// A folder of models the local pipeline reads besides the hub cache; empty for none.
	QString localModelFolder() const { return localModelFolder_; }
	// The local pipeline's inference threads, from 1 to the processor's threads.
	int localThreads() const { return localThreads_; }
	// Half the processor's threads, at least one: OBS keeps the other half.
	static int defaultLocalThreads();
	static int maxLocalThreads();
	// The words kept off every caption, transcript and closed caption, and
	// whether they are masked ("mask") or removed ("remove").
	QStringList filteredWords() const { return filteredWords_; }
	QString filterMode() const { return filterMode_; }
	// The words being recognised drawn in the spoken language's caption
	// source as they come, until its caption replaces them.
	bool showWordsWhileSpeaking() const { return showWordsWhileSpeaking_; }

	// A source name, empty for none.
	void setAudioSource(const QString &name);
	// A target that the spoken language also was stops being dubbed into
	// (and goes when it had no captions either); the session is not told.
	void setSourceLanguage(const QString &code);
	void setLanguageTargets(const LanguageTargets &targets);
	// "translated" or "original"; anything else is ignored.
	void setCaptionMode(const QString &mode);
	// An unknown alignment becomes the centre, the opacity is clamped to
	// percent, an invalid colour keeps the one set before.
	void setCaptionStyle(const CaptionStyle &style);
	// No look, or one with an invalid colour, gives the language the common look back.
	void setCaptionLanguageLook(const QString &code, const std::optional<CaptionLanguageLook> &look);
	// Clamped to 0 to 1.
	void setDuckingLevel(float level);
	void setSpeechLevel(float level);
	void setMuteOriginal(bool mute);
	// Take effect with the next caption; the files with the next session.
	void setStreamCaptionLanguage(const QString &code);
	void setTranscriptFiles(bool enabled);
	// An empty name gives the language back to the plug-in's caption source.
	void setCaptionTextSource(const QString &code, const QString &sourceName);
	void setTranscriptFolder(const QString &folder);
	// Empty or a code of the catalogue; anything else is ignored.
	void setStreamAudioLanguage(const QString &code);
	void setDubRecordingTracks(bool enabled);
	// kServiceCloud or kServiceLocal; anything else is ignored.
	void setService(const QString &service);
	void setLocalModelFolder(const QString &folder);
	// Clamped to 1 .. maxLocalThreads(); takes effect with the next start of the local service.
	void setLocalThreads(int threads);
	// Entries trimmed, blank ones left out, each once; an unknown mode masks.
	void setWordFilter(const QStringList &words, const QString &mode);
	void setShowWordsWhileSpeaking(bool enabled);
	// Remembered for the next start; not a change of the user's, so it is
	// saved only when saving is allowed already.
	void setDockVisible(bool visible);

	// The settings' JSON form, as load() reads and save() writes it.
	void readJson(const QJsonObject &root);
	QJsonObject toJson() const;

signals:
	void audioSourceChanged();
	// The spoken language or the targets: which outputs exist.
	void languagesChanged();
	// The targets or the caption mode: what a running session is told.
	void sessionConfigChanged();
	void captionStyleChanged(const CaptionStyle &style);
	void captionLanguageLooksChanged(const CaptionLanguageLooks &looks);
	// The ducking level, the speech volume or the muting of the original.
	void levelsChanged();
	void captionTextSourcesChanged(const QMap<QString, QString> &sources);
	// The stream's audio or the dubs' recording tracks.
	void audioRoutingChanged();
	// The service, the local model folder or its thread count.
	void serviceChanged();
	void wordFilterChanged();
	// The file could not be written; the settings in memory stand.
	void saveFailed(const QString &reason);

private:
	void changedByUser();

	QString audioSource_;
	QString sourceLanguage_ = QStringLiteral("en");
	LanguageTargets languageTargets_;
	QString captionMode_ = Parlanta::kCaptionModeTranslated;
	CaptionStyle captionStyle_;
	CaptionLanguageLooks captionLanguageLooks_;
	float duckingLevel_ = Parlanta::kDefaultDuckingLevel;
	float speechLevel_ = Parlanta::kDefaultSpeechLevel;
	bool muteOriginal_ = false;
	bool autoConnect_ = false;
	bool dockVisible_ = false;
	QString streamCaptionLanguage_;
	bool transcriptFiles_ = false;
	QString transcriptFolder_;
	QMap<QString, QString> captionTextSources_;
	QString streamAudioLanguage_;
	bool dubRecordingTracks_ = false;
	QString service_ = kServiceCloud;
	QString localModelFolder_;
	int localThreads_ = defaultLocalThreads();
	QStringList filteredWords_;
	QString filterMode_ = Parlanta::kFilterMask;
	bool showWordsWhileSpeaking_ = false;

	std::optional<QString> fileKey;
	QJsonObject unknownMembers;
	bool saving = false;
	QString setAside;
};
