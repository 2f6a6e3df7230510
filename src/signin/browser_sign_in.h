// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

class OAuthListener;

// One browser sign-in: the provider's page opened in the user's browser with
// a loopback listener waiting for its redirect, until the callback brings a
// key or a reason, the time limit passes, or the user cancels. Exactly one of
// the two signals follows start(), possibly before start() returns (no
// listener, no browser); the object then deletes itself, deferred, so a
// connected slot must not delete it. Each click makes a new attempt: an
// attempt that has ended is never started again. User-interface thread only.
class BrowserSignIn : public QObject {
	Q_OBJECT

public:
	explicit BrowserSignIn(QObject *parent = nullptr);

	// provider: "google", "twitch" or "kick", the sign-in page's last path segment.
	void start(const QString &provider);
	// Ends an attempt still waiting with failed("Login cancelled"), at once;
	// an attempt that has ended is left alone.
	void cancel();
	bool isPending() const { return pending; }
	// How long the attempt may wait for its callback; tests shorten it.
	void setTimeoutMs(int ms);

signals:
	// maxTargetLanguages is 0 when the callback carries no usable number.
	void succeeded(const QString &apiKey, int maxTargetLanguages);
	// A message for the user: the listener's reason or the service's own error text.
	void failed(const QString &error);

private:
	void onSucceeded(const QString &apiKey, int maxTargetLanguages);
	void onFailed(const QString &error);
	void end();

	OAuthListener *listener = nullptr;
	bool started = false;
	bool pending = false;
};
