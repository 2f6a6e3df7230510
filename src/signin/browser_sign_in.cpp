// SPDX-License-Identifier: GPL-2.0-or-later
#include "signin/browser_sign_in.h"

#include "signin/oauth_listener.h"

// Runs a single listener attempt: its outcome, a cancel() included, comes back through onSucceeded
// or onFailed, which end the attempt before passing the result on.
BrowserSignIn::BrowserSignIn(QObject *parent) : QObject(parent), listener(new OAuthListener(this))
{
	connect(listener, &OAuthListener::loginSucceeded, this, &BrowserSignIn::onSucceeded);
	connect(listener, &OAuthListener::loginFailed, this, &BrowserSignIn::onFailed);
}

void BrowserSignIn::setTimeoutMs(int ms)
{
	listener->setTimeoutMs(ms);
}

void BrowserSignIn::start(const QString &provider)
{
	if (started)
		return;
	started = true;
	// Set before startLogin(), which can fail synchronously and reach end(); set afterwards, it
	// would stay true.
	pending = true;
	listener->startLogin(provider);
}

void BrowserSignIn::cancel()
{
	if (pending)
		listener->abort();
}

void BrowserSignIn::onSucceeded(const QString &apiKey, int maxTargetLanguages)
{
	// Ends first, so a connected slot sees isPending() false and its cancel() does nothing.
	end();
	emit succeeded(apiKey, maxTargetLanguages);
}

void BrowserSignIn::onFailed(const QString &error)
{
	end();
	emit failed(error);
}

// Deferred: the listener goes on to close its server after it has reported.
void BrowserSignIn::end()
{
	pending = false;
	deleteLater();
}
