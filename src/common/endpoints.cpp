// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/endpoints.h"

#include <QHostAddress>

#include "common/logger.h"

namespace {

// Chooses the service addresses: a build-time default, or an environment variable that passes two
// checks. serverUrl() and authBaseUrl() both go through fromEnvironment(), which wants the scheme
// family of that endpoint and then isAllowed(). A refused value is logged by variable name and the
// default is used instead. The environment is read on each call.
constexpr int kDefaultServerPort = 3002;
constexpr const char *kServerPath = "/ws/audio-pipeline";

bool isLoopbackHost(const QString &host)
{
	if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
		return true;
	// Only a literal address parses here; any other host name gives a null address and counts as
	// remote, with no DNS lookup.
	const QHostAddress address(host);
	return !address.isNull() && address.isLoopback();
}

}

QString Endpoints::defaultServerUrl()
{
	QUrl url;
	url.setScheme(QStringLiteral("wss"));
	url.setHost(QStringLiteral(PARLANTA_DEFAULT_SERVER_HOST));
	url.setPort(kDefaultServerPort);
	url.setPath(QLatin1String(kServerPath));
	return url.toString();
}

QString Endpoints::serverUrl()
{
	return fromEnvironment("PARLANTA_SERVER_URL", defaultServerUrl(), QStringLiteral("wss"));
}

QString Endpoints::authBaseUrl()
{
	return fromEnvironment("PARLANTA_AUTH_BASE_URL", QStringLiteral(PARLANTA_AUTH_BASE_URL),
			       QStringLiteral("https"));
}

bool Endpoints::isAllowed(const QUrl &url)
{
	const QString scheme = url.scheme().toLower();
	if (!url.isValid() || url.host().isEmpty())
		return false;
	if (scheme == QLatin1String("wss") || scheme == QLatin1String("https"))
		return true;
	return (scheme == QLatin1String("ws") || scheme == QLatin1String("http")) && isLoopbackHost(url.host());
}

QString Endpoints::fromEnvironment(const char *variable, const QString &fallback, const QString &secureScheme)
{
	const QString value = qEnvironmentVariable(variable);
	if (value.isEmpty())
		return fallback;
	const QUrl url(value);
	const QString scheme = url.scheme().toLower();
	// For wss, "ws" passes because adding an s gives "wss"; "https" fails here although
	// isAllowed() would take it.
	const bool sameFamily = scheme == secureScheme || scheme + QLatin1Char('s') == secureScheme;
	if (!sameFamily || !isAllowed(url)) {
		kPluginLog.warning("ignoring %s: only %s://, or a plain scheme on a loopback host, is accepted",
				   variable, qUtf8Printable(secureScheme));
		return fallback;
	}
	return value;
}
