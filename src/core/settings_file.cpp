// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/settings_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include "common/logger.h"

namespace {

// Enough for a set-aside file a second for as long as anyone edits by hand.
constexpr int kMaxSetAsideNames = 100;

// The clock is read again on each attempt, so the stamp can move on between retries. Attempt 0
// gives the path, ".bad-" and the stamp; attempt 1 adds "-2" to that, attempt 2 adds "-3".
QString setAsideName(const QString &path, int attempt)
{
	const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
	const QString name = path + QStringLiteral(".bad-") + stamp;
	return attempt == 0 ? name : name + QStringLiteral("-%1").arg(attempt + 1);
}

// What is written must be read back: indented for the user's eye while that
// fits within the bound, compact when only that fits, nothing when neither
// does (members kept from a newer version can grow past it).
QByteArray readableText(const QJsonObject &root)
{
	const QJsonDocument document(root);
	QByteArray text = document.toJson(QJsonDocument::Indented);
	if (text.size() <= SettingsFile::kMaxBytes)
		return text;
	text = document.toJson(QJsonDocument::Compact);
	return text.size() <= SettingsFile::kMaxBytes ? text : QByteArray();
}

}

SettingsFile::Read SettingsFile::read() const
{
	// Opened without waiting, so that a fifo or a device under the file's
	// name cannot hold the host's start; only a regular file is read.
	const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0) {
		if (errno == ENOENT)
			return {};
		kPluginLog.warning("cannot read config %s: %s", qUtf8Printable(path), std::strerror(errno));
		return {Status::Unreadable, {}, {}};
	}
	struct stat status = {};
	const bool known = ::fstat(fd, &status) == 0;
	if (!known || !S_ISREG(status.st_mode)) {
		::close(fd);
		// A folder is not moved: nothing can be written in its place either.
		if (known && S_ISDIR(status.st_mode)) {
			kPluginLog.warning("cannot read config %s: it is a folder", qUtf8Printable(path));
			return {Status::Unreadable, {}, {}};
		}
		return setAside(QStringLiteral("refused config: it is not a regular file"));
	}
	QFile file;
	if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
		::close(fd);
		kPluginLog.warning("cannot read config %s: %s", qUtf8Printable(path),
				   qUtf8Printable(file.errorString()));
		return {Status::Unreadable, {}, {}};
	}
	// Read one byte past the bound, so that a file whose size the system
	// reports wrongly is refused all the same.
	const QByteArray bytes = file.read(kMaxBytes + 1);
	file.close();
	if (bytes.size() > kMaxBytes)
		return setAside(QStringLiteral("refused config: it is larger than %1 bytes").arg(kMaxBytes));

	QJsonParseError error;
	const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
	if (error.error != QJsonParseError::NoError)
		return setAside(QStringLiteral("failed to parse config: %1 at offset %2")
					.arg(error.errorString())
					.arg(error.offset));
	if (!document.isObject())
		return setAside(QStringLiteral("failed to parse config: the document is not a JSON object"));
	kPluginLog.info("config loaded from %s", qUtf8Printable(path));
	return {Status::Loaded, document.object(), {}};
}

SettingsFile::Read SettingsFile::setAside(const QString &reason) const
{
	for (int attempt = 0; attempt < kMaxSetAsideNames; ++attempt) {
		const QString keptAs = setAsideName(path, attempt);
		// Renaming never replaces an existing file, so an earlier one stays.
		if (QFile::rename(path, keptAs)) {
			kPluginLog.warning("%s; kept it as %s, the defaults are in use", qUtf8Printable(reason),
					   qUtf8Printable(keptAs));
			return {Status::Unusable, {}, keptAs};
		}
		// Only a name already taken is worth another attempt. When the name is free, the rename
		// failed for some other reason, such as missing permission, and the next name would fail
		// too.
		if (!QFileInfo::exists(keptAs))
			break;
	}
	kPluginLog.warning("%s; it could not be moved aside and stays as it is, the defaults are in use",
			   qUtf8Printable(reason));
	return {Status::Unusable, {}, {}};
}

QString SettingsFile::write(const QJsonObject &root) const
{
	const QString folder = QFileInfo(path).absolutePath();
	QString reason;
	if (!QDir().mkpath(folder)) {
		reason = QStringLiteral("cannot create the folder %1").arg(folder);
	} else if (const QByteArray text = readableText(root); text.isEmpty()) {
		reason = QStringLiteral("the settings would be larger than %1 bytes, which could not be read back")
				 .arg(kMaxBytes);
	} else {
		QSaveFile file(path);
		if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0 || !file.commit())
			reason = file.errorString();
	}
	if (!reason.isEmpty())
		kPluginLog.warning("failed to save config to %s: %s", qUtf8Printable(path), qUtf8Printable(reason));
	return reason;
}
