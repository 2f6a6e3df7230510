// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/stand_in_browser.h"

#include <QFile>
#include <QTest>

namespace {

// Writes a shell script into a temporary directory and steers it through this process's
// environment, which the programs it starts inherit. The script appends each address to a log that
// openedUrls() reads back, and the variable set by completeWith() decides at each run whether it
// also makes the callback request.
constexpr int kWaitMs = 10000;
constexpr const char *kQueryVariable = "PARLANTA_TEST_BROWSER_QUERY";

// The callback request is made by python3, the way a browser follows a redirect.
constexpr const char *kScript = R"(#!/bin/sh
printf '%s\n' "$1" >>"$PARLANTA_TEST_BROWSER_LOG"
[ -n "$PARLANTA_TEST_BROWSER_QUERY" ] || exit 0
exec python3 - "$1" <<'PY'
import os, sys, urllib.parse, urllib.request
query = urllib.parse.parse_qs(urllib.parse.urlsplit(sys.argv[1]).query)
target = query["redirect_uri"][0] + "?state=" + urllib.parse.quote(query["state"][0]) + "&" + os.environ["PARLANTA_TEST_BROWSER_QUERY"]
try:
    urllib.request.urlopen(target, timeout=10).read()
except Exception:
    pass
PY
)";

}

StandInBrowser::StandInBrowser()
{
	// An early return leaves "ready" false and the environment untouched.
	if (!dir.isValid())
		return;
	const QString program = dir.filePath(QStringLiteral("xdg-open"));
	QFile script(program);
	if (!script.open(QIODevice::WriteOnly) || script.write(kScript) < 0)
		return;
	// Closing flushes the text, and Linux refuses to run a file that is still open for writing.
	script.close();
	script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
	logPath = dir.filePath(QStringLiteral("opened.txt"));
	qputenv("PARLANTA_TEST_BROWSER_LOG", logPath.toLocal8Bit());
	// Put in front, so that this xdg-open is found first while python3 is still found further
	// along.
	qputenv("PATH", dir.path().toLocal8Bit() + ':' + qgetenv("PATH"));
	ready = true;
}

QStringList StandInBrowser::openedUrls() const
{
	QFile log(logPath);
	// The script creates the log at its first run; until then there is nothing to open and the
	// list is empty.
	if (!log.open(QIODevice::ReadOnly))
		return {};
	return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QUrl StandInBrowser::waitForUrl(int n) const
{
	// Waits with the event loop running. The count starts at 1, so n = 2 waits for two lines and
	// returns index 1; a timeout gives an empty URL.
	if (!QTest::qWaitFor([this, n] { return openedUrls().size() >= n; }, kWaitMs))
		return {};
	return QUrl(openedUrls().at(n - 1));
}

void StandInBrowser::completeWith(const QByteArray &query)
{
	if (query.isEmpty())
		qunsetenv(kQueryVariable);
	else
		qputenv(kQueryVariable, query);
}
