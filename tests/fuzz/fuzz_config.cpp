// SPDX-License-Identifier: GPL-2.0-or-later
// config.json bytes through the settings' real reading and writing: every
// value read is in its range, and what is written, read back and written again
// must be byte for byte the same, so a file settles after one save whatever it
// held (its unknown members included).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include "common/language_info.h"
#include "core/settings.h"
#include "fuzz_support.h"

namespace {

bool offeredForTheStream(const QString &code)
{
	return code.isEmpty() || std::any_of(kSupportedLanguages.cbegin(), kSupportedLanguages.cend(),
					     [&code](const LanguageInfo &info) { return info.code == code; });
}

// As the settings write the file.
QByteArray written(const Settings &settings)
{
	return QJsonDocument(settings.toJson()).toJson(QJsonDocument::Indented);
}

}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	// Fonts need the GUI side of Qt; no display is used.
	qputenv("QT_QPA_PLATFORM", "offscreen");
	// Never destroyed, as above.
	new QGuiApplication(*argc, *argv);
	FuzzSupport::silenceHostLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	QJsonParseError error;
	const QJsonDocument document =
		QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), &error);
	// The settings set aside a file that is no JSON object, and keep their defaults.
	if (error.error != QJsonParseError::NoError || !document.isObject())
		return 0;

	Settings loaded;
	loaded.readJson(document.object());
	const CaptionStyle &style = loaded.captionStyle();
	FUZZ_CHECK(loaded.duckingLevel() >= 0.0f && loaded.duckingLevel() <= 1.0f);
	FUZZ_CHECK(loaded.speechLevel() >= 0.0f && loaded.speechLevel() <= 1.0f);
	FUZZ_CHECK(style.opacity >= CaptionStyle::kMinOpacity && style.opacity <= CaptionStyle::kMaxOpacity);
	FUZZ_CHECK(CaptionStyle::isAlignment(style.alignment));
	FUZZ_CHECK(style.textColor.isValid() && style.bgColor.isValid());
	FUZZ_CHECK(loaded.captionMode() == Parlanta::kCaptionModeTranslated ||
		   loaded.captionMode() == Parlanta::kCaptionModeOriginal);
	FUZZ_CHECK(offeredForTheStream(loaded.streamAudioLanguage()));
	const QByteArray first = written(loaded);

	Settings reloaded;
	reloaded.readJson(QJsonDocument::fromJson(first).object());
	FUZZ_CHECK(written(reloaded) == first);
	return 0;
}
