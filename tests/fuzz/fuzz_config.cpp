// SPDX-License-Identifier: GPL-2.0-or-later
// config.json bytes through the settings' real reading and writing: what is
// written, read back and written again must be byte for byte the same, so a
// file settles after one save whatever it held.
#include <cstddef>
#include <cstdint>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonParseError>

#include "core/settings.h"
#include "fuzz_support.h"

namespace {

// As the controller writes the file.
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
	// The controller keeps its defaults for a file that is no JSON object.
	if (error.error != QJsonParseError::NoError || !document.isObject())
		return 0;

	Settings loaded;
	loaded.readJson(document.object());
	const QByteArray first = written(loaded);

	Settings reloaded;
	reloaded.readJson(QJsonDocument::fromJson(first).object());
	FUZZ_CHECK(written(reloaded) == first);
	return 0;
}
