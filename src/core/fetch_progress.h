// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

// What the local service's fetch lines say so far: "progress REPO FILE
// RECEIVED TOTAL" for each file's bytes, "missing REPO REASON..." for what
// could not be fetched.
class FetchProgress {
public:
	// True when the line moved the byte counts.
	bool take(const QString &line);
	qint64 received() const;
	qint64 total() const;
	// Each "REPO: reason".
	QStringList missing() const { return missingRepos; }
	void clear();

private:
	QMap<QString, QPair<qint64, qint64>> files;
	QStringList missingRepos;
};
