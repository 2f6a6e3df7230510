// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/settings.h"

#include <algorithm>
#include <cmath>

#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <obs-frontend-api.h>
#include <util/config-file.h>

#include "captions/word_filter.h"
#include "common/json_read.h"
#include "common/language_info.h"
#include "core/settings_file.h"

namespace {

// The host's recording folder of the current profile, or empty.
QString recordingFolder()
{
	config_t *profile = obs_frontend_get_profile_config();
	// An empty result makes transcriptFolderInUse() move on to the Videos folder.
	if (!profile)
		return QString();
	const char *mode = config_get_string(profile, "Output", "Mode");
	// A mode that is missing or is anything but "Advanced" counts as the simple output mode, whose
	// folder is kept in another section under another name.
	const bool advanced = mode && qstrcmp(mode, "Advanced") == 0;
	const char *path = advanced ? config_get_string(profile, "AdvOut", "RecFilePath")
				    : config_get_string(profile, "SimpleOutput", "FilePath");
	return QString::fromUtf8(path);
}

using JsonRead::boolOr;
using JsonRead::intOr;
using JsonRead::numberOr;
using JsonRead::stringOr;

const QString kDefaultSourceLanguage = QStringLiteral("en");

namespace Key {
// These names are the file format: readJson() and toJson() share them, so changing the text of one
// cuts stored files off from their value.
const QString apiKey = QStringLiteral("apiKey");
const QString audioSource = QStringLiteral("audioSource");
const QString sourceLanguage = QStringLiteral("sourceLanguage");
const QString targetLanguages = QStringLiteral("targetLanguages");
// The older form of the targets' switches, read with "targetLanguages", never written.
const QString dubbing = QStringLiteral("dubbing");
const QString captions = QStringLiteral("captions");
const QString duckingLevel = QStringLiteral("duckingLevel");
// The speech level, by the name that stored files carry.
const QString speechLevel = QStringLiteral("ttsVolume");
const QString muteOriginal = QStringLiteral("muteOriginal");
const QString autoConnect = QStringLiteral("autoConnect");
const QString dockVisible = QStringLiteral("dockVisible");
const QString captionMode = QStringLiteral("captionMode");
const QString captionAlignment = QStringLiteral("captionAlignment");
const QString captionTextColor = QStringLiteral("captionTextColor");
const QString captionBgColor = QStringLiteral("captionBgColor");
const QString captionOpacity = QStringLiteral("captionOpacity");
const QString captionFont = QStringLiteral("captionFont");
const QString captionLines = QStringLiteral("captionLines");
const QString captionCharsPerLine = QStringLiteral("captionCharsPerLine");
const QString captionPosition = QStringLiteral("captionPosition");
const QString captionLanguageLooks = QStringLiteral("captionLanguageLooks");
// This name and the next three belong to the object of a single language inside
// "captionLanguageLooks", not to the root of the file.
const QString textColor = QStringLiteral("textColor");
const QString bgColor = QStringLiteral("bgColor");
const QString font = QStringLiteral("font");
const QString position = QStringLiteral("position");
const QString filteredWords = QStringLiteral("filteredWords");
const QString filterMode = QStringLiteral("filterMode");
const QString showWordsWhileSpeaking = QStringLiteral("showWordsWhileSpeaking");
const QString streamCaptionLanguage = QStringLiteral("streamCaptionLanguage");
const QString transcriptFiles = QStringLiteral("transcriptFiles");
const QString transcriptFolder = QStringLiteral("transcriptFolder");
const QString captionTextSources = QStringLiteral("captionTextSources");
const QString streamAudio = QStringLiteral("streamAudio");
const QString dubRecordingTracks = QStringLiteral("dubRecordingTracks");
const QString service = QStringLiteral("service");
const QString localModelFolder = QStringLiteral("localModelFolder");
const QString localThreads = QStringLiteral("localThreads");

const QString *const known[] = {&apiKey,           &audioSource,        &sourceLanguage,        &targetLanguages,
				&dubbing,          &captions,           &duckingLevel,          &speechLevel,
				&muteOriginal,     &autoConnect,        &dockVisible,           &captionMode,
				&captionAlignment, &captionTextColor,   &captionBgColor,        &captionOpacity,
				&captionFont,      &captionLines,       &captionCharsPerLine,   &captionPosition,
				&filteredWords,    &filterMode,         &streamCaptionLanguage, &transcriptFiles,
				&transcriptFolder, &captionTextSources, &streamAudio,           &dubRecordingTracks,
				&service,          &localModelFolder,   &localThreads};
}

bool isKnown(const QString &key)
{
	// The table holds pointers, so the strings are compared by their text and not by address.
	return std::any_of(std::begin(Key::known), std::end(Key::known),
			   [&key](const QString *known) { return *known == key; });
}

bool isCatalogueCode(const QString &code)
{
	return std::any_of(kSupportedLanguages.cbegin(), kSupportedLanguages.cend(),
			   [&code](const LanguageInfo &info) { return info.code == code; });
}

bool isService(const QString &service)
{
	return service == Settings::kServiceCloud || service == Settings::kServiceLocal;
}

bool isCaptionMode(const QString &mode)
{
	return mode == Parlanta::kCaptionModeTranslated || mode == Parlanta::kCaptionModeOriginal;
}

// The file's colour form: "#" and eight hex digits, alpha first.
QString colorName(const QColor &color)
{
	return color.name(QColor::HexArgb);
}

// A level as the file holds it: a number from 0 to 1, or the default.
float levelOr(const QJsonObject &root, const QString &key, float fallback)
{
	const double number = numberOr(root, key, fallback);
	// A number out of range gives the default and is not pulled to the nearest end: 1.5 in the
	// file yields the fallback, while a setter given 1.5 stores 1.
	return number >= 0.0 && number <= 1.0 ? static_cast<float>(number) : fallback;
}

float clampedLevel(float level, float current)
{
	// NaN has to be caught first: std::clamp would pass it through, and since NaN equals nothing,
	// the setters' test for "unchanged" would fail on each call. Other values are pulled into
	// range, so -0.2 becomes 0 and 1.5 becomes 1.
	return std::isnan(level) ? current : std::clamp(level, 0.0f, 1.0f);
}

// Collects the codes of the targets that the given test accepts, in the order in which the
// container is walked.
template<typename Wanted>
QStringList codesWhere(const LanguageTargets &targets, Wanted wanted)
{
	QStringList codes;
	for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
		if (wanted(it.value()))
			codes.append(it.key());
	}
	return codes;
}

QColor colorOr(const QJsonObject &root, const QString &key, const QColor &fallback)
{
	// A missing member takes the fallback's own name and so parses back to the fallback; a string
	// that is no colour parses as invalid and is replaced on the next line.
	const QColor color = QColor::fromString(stringOr(root, key, colorName(fallback)));
	return color.isValid() ? color : fallback;
}

}

Settings::Settings(QObject *parent) : QObject(parent) {}

QString Settings::filePath()
{
	// The path hangs off the home folder on each platform, not off the host's own configuration
	// folder.
	return QStandardPaths::writableLocation(QStandardPaths::HomeLocation) +
	       QStringLiteral("/.config/parlanta-obs/config.json");
}

// Fills the members from the file without emitting a change signal, so the caller has to refresh
// whatever depends on them, as loadConfig() does for the word filter. If the file is not loaded,
// the members keep the values they had.
void Settings::load()
{
	const SettingsFile::Read read = SettingsFile(filePath()).read();
	if (read.status == SettingsFile::Status::Loaded)
		readJson(read.root);
	// A missing file may be created by the next save. After any other failure saving stays off, so
	// that automatic saves do not replace a file whose content was not taken in; changedByUser()
	// turns it on again.
	saving = read.status == SettingsFile::Status::Loaded || read.status == SettingsFile::Status::Missing;
	setAside = read.keptAs;
}

void Settings::save()
{
	// Returns without a signal, so a caller does not learn that nothing was written.
	if (!saving)
		return;
	const QString reason = SettingsFile(filePath()).write(toJson());
	if (!reason.isEmpty())
		emit saveFailed(reason);
}

// The setters for the user's choices come through here. A deliberate change lifts the hold that
// load() may have placed on saving, and from then on the values in memory are what is written.
void Settings::changedByUser()
{
	saving = true;
	save();
}

QStringList Settings::captionLanguages() const
{
	return codesWhere(languageTargets_, [](const LanguageTarget &t) { return t.captions; });
}

QStringList Settings::dubbingLanguages() const
{
	return codesWhere(languageTargets_, [](const LanguageTarget &t) { return t.dubbing; });
}

void Settings::dropFileApiKey()
{
	if (!fileKey)
		return;
	fileKey.reset();
}

// The pattern of the setters: an equal value ends the call, which spares a write and stops a
// control that echoes the value from looping. The value is stored and saved before the signal, so
// a listener that reads the settings finds the new one.
void Settings::setAudioSource(const QString &name)
{
	if (name == audioSource_)
		return;
	audioSource_ = name;
	changedByUser();
	emit audioSourceChanged();
}

void Settings::setSourceLanguage(const QString &code)
{
	if (code == sourceLanguage_)
		return;
	sourceLanguage_ = code;
	auto it = languageTargets_.find(code);
	// The spoken language is not dubbed into itself, so its dubbing switch is turned off, while
	// captions in it may stay.
	if (it != languageTargets_.end() && it->dubbing) {
		it->dubbing = false;
		// A target with neither switch on is dropped. If "de" had only dubbing and becomes the
		// spoken language, its entry goes; if it also had captions, it stays with captions alone.
		if (!it->captions)
			languageTargets_.erase(it);
	}
	changedByUser();
	emit languagesChanged();
}

void Settings::setLanguageTargets(const LanguageTargets &targets)
{
	if (targets == languageTargets_)
		return;
	languageTargets_ = targets;
	changedByUser();
	// The order matters to the listeners in connectSettings(): the dubbed and caption sources are
	// brought up to date first, then the new configuration goes to a connected session.
	emit languagesChanged();
	emit sessionConfigChanged();
}

void Settings::setCaptionMode(const QString &mode)
{
	// An unknown mode is ignored, and the current one stays.
	if (!isCaptionMode(mode) || mode == captionMode_)
		return;
	captionMode_ = mode;
	changedByUser();
	emit sessionConfigChanged();
}

void Settings::setCaptionStyle(const CaptionStyle &style)
{
	// The style is repaired on a copy and not refused. Unknown alignment or position becomes the
	// centre or bottom-centre default, numbers are clamped, and an invalid colour keeps the
	// current one.
	CaptionStyle checked = style;
	if (!CaptionStyle::isAlignment(checked.alignment))
		checked.alignment = CaptionStyle::kCenter;
	checked.opacity = CaptionStyle::clampedOpacity(checked.opacity);
	checked.lines = CaptionStyle::clampedLines(checked.lines);
	checked.charsPerLine = CaptionStyle::clampedCharsPerLine(checked.charsPerLine);
	if (!CaptionStyle::isPosition(checked.position))
		checked.position = CaptionStyle::kBottomCentre;
	if (!checked.textColor.isValid())
		checked.textColor = captionStyle_.textColor;
	if (!checked.bgColor.isValid())
		checked.bgColor = captionStyle_.bgColor;
	// Compared after the repair, so input that comes out equal to the current style causes neither
	// a write nor a signal.
	if (checked == captionStyle_)
		return;
	captionStyle_ = checked;
	changedByUser();
	emit captionStyleChanged(captionStyle_);
}

void Settings::setDuckingLevel(float level)
{
	// The comparison uses the checked level: when the level is already 1, setting 1.5 changes
	// nothing.
	const float checked = clampedLevel(level, duckingLevel_);
	if (checked == duckingLevel_)
		return;
	duckingLevel_ = checked;
	changedByUser();
	emit levelsChanged();
}

void Settings::setSpeechLevel(float level)
{
	const float checked = clampedLevel(level, speechLevel_);
	if (checked == speechLevel_)
		return;
	speechLevel_ = checked;
	changedByUser();
	emit levelsChanged();
}

void Settings::setMuteOriginal(bool mute)
{
	if (mute == muteOriginal_)
		return;
	muteOriginal_ = mute;
	changedByUser();
	emit levelsChanged();
}

// Sets the look of one language, or removes it when none is given or either colour is invalid. The
// change is made on a copy, so that removing a look that was not there counts as no change.
void Settings::setCaptionLanguageLook(const QString &code, const std::optional<CaptionLanguageLook> &look)
{
	CaptionLanguageLooks looks = captionLanguageLooks_;
	if (look && look->textColor.isValid() && look->bgColor.isValid()) {
		CaptionLanguageLook checked = *look;
		// An empty position means that the language stands in the common stack, so an unknown
		// position falls back to that and the rest of the look is kept.
		if (!CaptionStyle::isPosition(checked.position))
			checked.position.clear();
		looks.insert(code, checked);
	} else
		looks.remove(code);
	if (looks == captionLanguageLooks_)
		return;
	captionLanguageLooks_ = looks;
	changedByUser();
	emit captionLanguageLooksChanged(captionLanguageLooks_);
}

void Settings::setWordFilter(const QStringList &words, const QString &mode)
{
	// The words pass through the same WordFilter::entriesOf() as those read by readJson(), so the
	// comparison below sets like against like.
	const QStringList entries = WordFilter::entriesOf(words.join(QLatin1Char('\n')));
	// Whatever is not "remove" counts as masking, as it does when the file is read.
	const QString checkedMode = mode == Parlanta::kFilterRemove ? QString(Parlanta::kFilterRemove)
								    : QString(Parlanta::kFilterMask);
	if (entries == filteredWords_ && checkedMode == filterMode_)
		return;
	filteredWords_ = entries;
	filterMode_ = checkedMode;
	changedByUser();
	emit wordFilterChanged();
}

// There is no signal, because the code that sends closed captions reads this setting at each
// caption.
void Settings::setStreamCaptionLanguage(const QString &code)
{
	if (code == streamCaptionLanguage_)
		return;
	streamCaptionLanguage_ = code;
	changedByUser();
}

// There is no signal: the switch is read when a set of transcript files begins, so a change counts
// from the next set.
void Settings::setTranscriptFiles(bool enabled)
{
	if (enabled == transcriptFiles_)
		return;
	transcriptFiles_ = enabled;
	changedByUser();
}

void Settings::setCaptionTextSource(const QString &code, const QString &sourceName)
{
	// A language without an entry gives an empty name here, so clearing one that was not set ends
	// at once.
	if (captionTextSources_.value(code) == sourceName)
		return;
	// Empty names are not stored, which keeps the map empty until a source is chosen; toJson()
	// relies on that to leave the member out.
	if (sourceName.isEmpty())
		captionTextSources_.remove(code);
	else
		captionTextSources_.insert(code, sourceName);
	changedByUser();
	emit captionTextSourcesChanged(captionTextSources_);
}

void Settings::setTranscriptFolder(const QString &folder)
{
	if (folder == transcriptFolder_)
		return;
	transcriptFolder_ = folder;
	changedByUser();
}

void Settings::setStreamAudioLanguage(const QString &code)
{
	// Empty is allowed and stands for no language chosen. Any other code has to be in the
	// catalogue, the same rule that readJson() applies.
	if (code == streamAudioLanguage_ || !(code.isEmpty() || isCatalogueCode(code)))
		return;
	streamAudioLanguage_ = code;
	changedByUser();
	emit audioRoutingChanged();
}

void Settings::setShowWordsWhileSpeaking(bool enabled)
{
	if (enabled == showWordsWhileSpeaking_)
		return;
	// Read at each interim transcript, so a change takes effect with the next one and needs no
	// signal.
	showWordsWhileSpeaking_ = enabled;
	changedByUser();
}

void Settings::setDubRecordingTracks(bool enabled)
{
	if (enabled == dubRecordingTracks_)
		return;
	dubRecordingTracks_ = enabled;
	changedByUser();
	emit audioRoutingChanged();
}

int Settings::maxLocalThreads()
{
	// Qt reports at least 1, also where it cannot detect the processor count; the lower bound here
	// keeps the range in setLocalThreads() valid whatever it returns.
	return std::max(1, QThread::idealThreadCount());
}

int Settings::defaultLocalThreads()
{
	// Half of the maximum, rounded down but at least 1: 8 gives 4, 3 gives 1, and 1 gives 0, which
	// is raised to 1.
	return std::max(1, maxLocalThreads() / 2);
}

void Settings::setService(const QString &service)
{
	if (!isService(service) || service == service_)
		return;
	service_ = service;
	changedByUser();
	// The service, the model folder and the thread count share this signal, so a listener reads
	// all three to see what changed.
	emit serviceChanged();
}

void Settings::setLocalModelFolder(const QString &folder)
{
	if (folder == localModelFolder_)
		return;
	localModelFolder_ = folder;
	changedByUser();
	emit serviceChanged();
}

void Settings::setLocalThreads(int threads)
{
	// With a maximum of 8, 0 becomes 1 and 20 becomes 8. A number out of range in the file is
	// treated differently: readJson() replaces it with the default.
	const int checked = std::clamp(threads, 1, maxLocalThreads());
	if (checked == localThreads_)
		return;
	localThreads_ = checked;
	changedByUser();
	emit serviceChanged();
}

void Settings::setDockVisible(bool visible)
{
	if (visible == dockVisible_)
		return;
	dockVisible_ = visible;
	// Calls save() and not changedByUser(): showing or hiding the dock does not lift a hold on
	// saving after a failed load.
	save();
}

// A member that is absent or of another JSON type gives its default, not the
// previous value; the font is read only when present.
void Settings::readJson(const QJsonObject &root)
{
	// A fresh style supplies the defaults, since captionStyle_ may still hold values from an
	// earlier load.
	const CaptionStyle initial;
	const QJsonValue key = root.value(Key::apiKey);
	// A member that is not a string counts as no key. An empty string is kept as present, but
	// toJson() does not write it.
	fileKey = key.isString() ? std::optional<QString>(key.toString()) : std::nullopt;
	audioSource_ = stringOr(root, Key::audioSource);
	sourceLanguage_ = stringOr(root, Key::sourceLanguage, kDefaultSourceLanguage);
	duckingLevel_ = levelOr(root, Key::duckingLevel, Parlanta::kDefaultDuckingLevel);
	speechLevel_ = levelOr(root, Key::speechLevel, Parlanta::kDefaultSpeechLevel);
	muteOriginal_ = boolOr(root, Key::muteOriginal, false);
	autoConnect_ = boolOr(root, Key::autoConnect, false);
	dockVisible_ = boolOr(root, Key::dockVisible, false);
	const QString mode = stringOr(root, Key::captionMode);
	captionMode_ = isCaptionMode(mode) ? mode : QString(Parlanta::kCaptionModeTranslated);
	const QString alignment = stringOr(root, Key::captionAlignment);
	captionStyle_.alignment = CaptionStyle::isAlignment(alignment) ? alignment : initial.alignment;
	captionStyle_.textColor = colorOr(root, Key::captionTextColor, initial.textColor);
	captionStyle_.bgColor = colorOr(root, Key::captionBgColor, initial.bgColor);
	const int opacity = intOr(root, Key::captionOpacity, initial.opacity);
	// The clamp serves as a range test: a value it leaves alone is in range, and one it would
	// change is replaced by the default, not by the nearest limit.
	captionStyle_.opacity = CaptionStyle::clampedOpacity(opacity) == opacity ? opacity : initial.opacity;
	if (root.contains(Key::captionFont)) {
		// Parsed into a font of its own, so text that cannot be parsed leaves the current font
		// untouched.
		QFont font;
		if (font.fromString(root.value(Key::captionFont).toString()))
			captionStyle_.font = font;
	}
	const int lines = intOr(root, Key::captionLines, initial.lines);
	captionStyle_.lines = CaptionStyle::clampedLines(lines) == lines ? lines : initial.lines;
	const int chars = intOr(root, Key::captionCharsPerLine, initial.charsPerLine);
	captionStyle_.charsPerLine = CaptionStyle::clampedCharsPerLine(chars) == chars ? chars : initial.charsPerLine;
	// Emptied first, because the loop merely adds; otherwise looks from an earlier load would
	// remain.
	captionLanguageLooks_.clear();
	const QJsonObject looks = root.value(Key::captionLanguageLooks).toObject();
	for (auto it = looks.constBegin(); it != looks.constEnd(); ++it) {
		const QJsonObject look = it.value().toObject();
		QFont font;
		// A look without a readable font is skipped as a whole, as is one with a bad colour below.
		// A bad position costs just the position.
		if (!look.value(Key::font).isString() || !font.fromString(look.value(Key::font).toString()))
			continue;
		const QColor text = QColor::fromString(stringOr(look, Key::textColor));
		const QColor background = QColor::fromString(stringOr(look, Key::bgColor));
		const QString place = stringOr(look, Key::position);
		if (text.isValid() && background.isValid())
			captionLanguageLooks_.insert(it.key(), {font, text, background,
								CaptionStyle::isPosition(place) ? place : QString()});
	}
	const QString position = stringOr(root, Key::captionPosition);
	captionStyle_.position = CaptionStyle::isPosition(position) ? position : initial.position;
	QStringList words;
	for (const QJsonValue &word : root.value(Key::filteredWords).toArray()) {
		// Entries of another type are passed over, and the rest of the list is still used.
		if (word.isString())
			words << word.toString();
	}
	filteredWords_ = WordFilter::entriesOf(words.join(QLatin1Char('\n')));
	filterMode_ = stringOr(root, Key::filterMode) == Parlanta::kFilterRemove ? QString(Parlanta::kFilterRemove)
										 : QString(Parlanta::kFilterMask);
	// Takes the whole root and not one member, as the older "dubbing" member may hold part of the
	// targets.
	languageTargets_ = languageTargetsFromJson(root);
	streamCaptionLanguage_ = stringOr(root, Key::streamCaptionLanguage);
	transcriptFiles_ = boolOr(root, Key::transcriptFiles, false);
	transcriptFolder_ = stringOr(root, Key::transcriptFolder);
	captionTextSources_.clear();
	const QJsonObject textSources = root.value(Key::captionTextSources).toObject();
	for (auto it = textSources.constBegin(); it != textSources.constEnd(); ++it) {
		if (it.value().isString() && !it.value().toString().isEmpty())
			captionTextSources_.insert(it.key(), it.value().toString());
	}
	const QString streamAudio = stringOr(root, Key::streamAudio);
	// A code outside the catalogue is read as no language chosen.
	streamAudioLanguage_ = isCatalogueCode(streamAudio) ? streamAudio : QString();
	dubRecordingTracks_ = boolOr(root, Key::dubRecordingTracks, false);
	const QString service = stringOr(root, Key::service);
	service_ = isService(service) ? service : QString(kServiceCloud);
	localModelFolder_ = stringOr(root, Key::localModelFolder);
	const int threads = intOr(root, Key::localThreads, defaultLocalThreads());
	// With a maximum of 8, a stored 20 gives the default of 4, and a stored 6 is kept. A file
	// carried over from a larger machine may therefore end at the default.
	localThreads_ = threads >= 1 && threads <= maxLocalThreads() ? threads : defaultLocalThreads();
	showWordsWhileSpeaking_ = boolOr(root, Key::showWordsWhileSpeaking, false);

	// Members whose names are not in Key::known are carried along for the next save, so a file
	// with additional entries keeps them. The object is emptied first, so that a second load does
	// not mix in those of the first.
	unknownMembers = QJsonObject();
	for (auto it = root.constBegin(); it != root.constEnd(); ++it) {
		if (!isKnown(it.key()))
			unknownMembers.insert(it.key(), it.value());
	}
}

QJsonObject Settings::toJson() const
{
	// The carried members go in first, so that a value inserted later under the same name replaces
	// them.
	QJsonObject root = unknownMembers;
	// Until the credential store has confirmed it, an older file's key stays where it was.
	if (fileKey && !fileKey->isEmpty())
		root.insert(Key::apiKey, *fileKey);
	root.insert(Key::audioSource, audioSource_);
	root.insert(Key::sourceLanguage, sourceLanguage_);
	// sendConfigIfConnected() sends this same JSON to the session, so a change of its form alters
	// both the file and the message.
	root.insert(Key::targetLanguages, buildTargetLanguagesJson());
	// Widening a float to double is exact, so the level read back is the same float, even though
	// 0.2 appears in the file with more digits.
	root.insert(Key::duckingLevel, static_cast<double>(duckingLevel_));
	root.insert(Key::speechLevel, static_cast<double>(speechLevel_));
	root.insert(Key::muteOriginal, muteOriginal_);
	root.insert(Key::autoConnect, autoConnect_);
	root.insert(Key::dockVisible, dockVisible_);
	root.insert(Key::captionMode, captionMode_);
	root.insert(Key::captionAlignment, captionStyle_.alignment);
	root.insert(Key::captionTextColor, colorName(captionStyle_.textColor));
	root.insert(Key::captionBgColor, colorName(captionStyle_.bgColor));
	root.insert(Key::captionOpacity, captionStyle_.opacity);
	// The text form must remain one that QFont::fromString() reads, since readJson() parses it
	// with that.
	root.insert(Key::captionFont, captionStyle_.font.toString());
	root.insert(Key::captionLines, captionStyle_.lines);
	root.insert(Key::captionCharsPerLine, captionStyle_.charsPerLine);
	root.insert(Key::captionPosition, captionStyle_.position);
	// Absent until a language has a look of its own.
	if (!captionLanguageLooks_.isEmpty()) {
		QJsonObject looks;
		for (auto it = captionLanguageLooks_.cbegin(); it != captionLanguageLooks_.cend(); ++it) {
			QJsonObject look{{Key::font, it->font.toString()},
					 {Key::textColor, colorName(it->textColor)},
					 {Key::bgColor, colorName(it->bgColor)}};
			// Absent while the language stands in the stack of the others.
			if (!it->position.isEmpty())
				look.insert(Key::position, it->position);
			looks.insert(it.key(), look);
		}
		root.insert(Key::captionLanguageLooks, looks);
	}
	root.insert(Key::filteredWords, QJsonArray::fromStringList(filteredWords_));
	root.insert(Key::filterMode, filterMode_);
	root.insert(Key::streamCaptionLanguage, streamCaptionLanguage_);
	root.insert(Key::transcriptFiles, transcriptFiles_);
	root.insert(Key::transcriptFolder, transcriptFolder_);
	// Absent until one is chosen, so that a file written before stays as it was.
	if (!captionTextSources_.isEmpty()) {
		QJsonObject textSources;
		for (auto it = captionTextSources_.cbegin(); it != captionTextSources_.cend(); ++it)
			textSources.insert(it.key(), it.value());
		root.insert(Key::captionTextSources, textSources);
	}
	root.insert(Key::streamAudio, streamAudioLanguage_);
	root.insert(Key::dubRecordingTracks, dubRecordingTracks_);
	root.insert(Key::service, service_);
	root.insert(Key::localModelFolder, localModelFolder_);
	root.insert(Key::localThreads, localThreads_);
	root.insert(Key::showWordsWhileSpeaking, showWordsWhileSpeaking_);
	return root;
}

// Picks the folder in three steps: the user's choice, the host's recording folder, then Videos. It
// is worked out anew at each call, so a change of profile counts the next time. Though const, it
// may create a folder on disk.
QString Settings::transcriptFolderInUse() const
{
	// The chosen folder is returned unchecked. If it cannot be used, the transcript writer finds
	// out and the user is told, where a silent move elsewhere would hide the files.
	if (!transcriptFolder_.isEmpty())
		return transcriptFolder_;
	const QString recordings = recordingFolder();
	// A recording folder that is set but does not exist is passed over, not created.
	if (!recordings.isEmpty() && QDir(recordings).exists())
		return recordings;
	// The user's Videos folder, made when it is missing: no one chose it, so its absence is no mistake.
	const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
	// Makes missing parent folders too and does no harm when the folder exists. The result is not
	// looked at, so the path is returned even if it could not be made.
	QDir().mkpath(videos);
	return videos;
}
