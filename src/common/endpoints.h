// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <QUrl>

// Where the service lives. The defaults are build settings; the environment
// variables PARLANTA_SERVER_URL and PARLANTA_AUTH_BASE_URL override them for
// development and tests. A plain (unencrypted) scheme is accepted only for a
// loopback host, so that a key never travels in clear to another machine.
class Endpoints {
public:
	static QString serverUrl();
	static QString authBaseUrl();
	static QString defaultServerUrl();

	// True for wss/https anywhere, and for ws/http on a loopback host only.
	static bool isAllowed(const QUrl &url);

private:
	static QString fromEnvironment(const char *variable, const QString &fallback, const QString &secureScheme);
};
