// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QPointer>
#include <QWidget>

class BrowserSignIn;
class ParlantaPlugin;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The dock's account block: while signed out, e-mail and password against
// the service's "/login", a browser sign-in through Google, Twitch or Kick,
// or a pasted key; while signed in, the sign-out link; the key store's retry
// link whenever the store refuses access. Every way ends in the account's
// setApiKey, which returns at once. Each sign-in attempt is an object of its
// own (EmailSignIn, BrowserSignIn) that reports through its signals; nothing
// here waits for the key store or the network. User-interface thread only.
class AccountPanel : public QWidget {
	Q_OBJECT

public:
	explicit AccountPanel(ParlantaPlugin *plugin, QWidget *parent = nullptr);
	// A browser sign-in still waiting is cancelled, and its cancellation told.
	~AccountPanel() override;

	// The sign-out link while signed in; the sign-in form while formShown
	// (signed out and a session needs an account), with its controls enabled
	// again whenever signed out.
	void showSignedIn(bool signedIn, bool formShown);
	// A status message, also shown under the sign-in form while it is in view.
	void showMessage(const QString &html);
	bool formShown() const;

signals:
	// A sign-in has set the key (true), or sign-out has cleared it (false).
	void signedInChanged(bool signedIn);
	// Progress and errors of the sign-in, and the key store's state, for the status line.
	void message(const QString &html);

private:
	void buildHeader(QVBoxLayout *layout);
	void buildLoginPanel();
	void buildApiKeyPanel(QVBoxLayout *login);
	void onKeyStoreDenied();
	void onKeyStoreUnavailable();
	void onRetryKeyStoreClicked();
	void onShowApiKeyClicked();
	void onApiKeyConnectClicked();
	void onLogoutClicked();
	void onEmailLoginClicked();
	void onEmailSignedIn(const QString &key, int maxTargetLanguages);
	void onBrowserLoginClicked(const QString &provider);
	void onBrowserSignedIn(const QString &apiKey, int maxTargetLanguages);
	void onBrowserSignInFailed(const QString &error);
	void setSignInControlsEnabled(bool enabled);

	ParlantaPlugin *plugin = nullptr;
	QPushButton *logoutButton = nullptr;
	QPushButton *retryKeyStoreButton = nullptr;
	QWidget *loginPanel = nullptr;
	QLineEdit *emailEdit = nullptr;
	QLineEdit *passwordEdit = nullptr;
	QPushButton *signInButton = nullptr;
	// The sign-in form's own message line (see showMessage).
	QLabel *signInMessageLabel = nullptr;
	QPushButton *googleButton = nullptr;
	QPushButton *twitchButton = nullptr;
	QPushButton *kickButton = nullptr;
	QWidget *apiKeyPanel = nullptr;
	QLineEdit *apiKeyEdit = nullptr;
	// The browser sign-in under way; null once it has reported.
	QPointer<BrowserSignIn> browserSignIn;
};
