// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

// Stands in for the desktop's web browser: an "xdg-open" program put first on
// PATH, where Qt looks when it opens an address on an X session. It records
// every address it is given; while completeWith() holds a query, it also
// requests the address's redirect_uri with the state it was given followed by
// that query, as the service's sign-in page would. Qt remembers the program
// it found, so one stand-in serves a whole test process.
class StandInBrowser {
public:
	StandInBrowser();

	bool isReady() const { return ready; }
	// Addresses opened so far, oldest first.
	QStringList openedUrls() const;
	// Waits until the n-th address (1 for the first) has been opened.
	QUrl waitForUrl(int n) const;
	// Query items after "state=...&", or empty to only record.
	static void completeWith(const QByteArray &query);

private:
	QTemporaryDir dir;
	QString logPath;
	bool ready = false;
};
