// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QString>

// The settings' file on disk. It is read whole, within a bound, and written
// whole through a temporary file that replaces it, so that a crash or a full
// disk leaves the previous file intact; what is written always fits the
// bound it is read with. A file that exists but cannot be used (not a regular
// file, not JSON, not an object, too large) is the user's: it is moved aside under
// a name of its own, never over an earlier one, and left for them to mend.
// Each outcome is logged once, here. User-interface thread only.
class SettingsFile {
public:
	// Far beyond any settings file; a larger one would cost seconds to parse.
	static constexpr qint64 kMaxBytes = 1024 * 1024;

	enum class Status {
		Loaded,
		Missing,
		// It exists but cannot be opened; it is left where it is.
		Unreadable,
		// Set aside (or left in place when even that failed).
		Unusable,
	};

	struct Read {
		Status status = Status::Missing;
		QJsonObject root;
		// Where an unusable file went, empty when it could not be moved.
		QString keptAs;
	};

	explicit SettingsFile(QString path) : path(std::move(path)) {}

	Read read() const;
	// Creates the folder when missing. Returns the reason it failed, empty on success.
	QString write(const QJsonObject &root) const;

private:
	Read setAside(const QString &reason) const;

	QString path;
};
