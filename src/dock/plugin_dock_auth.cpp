// SPDX-License-Identifier: GPL-2.0-or-later
// The sign-in section: e-mail and password against the service's "/login",
// a browser sign-in through the loopback listener, or a pasted key; and
// signing out. Every way ends in the account's setApiKey, which returns at
// once; nothing here waits for the key store or the network.
#include "dock/plugin_dock.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/log_text.h"
#include "core/parlanta_plugin.h"
#include "dock/dock_texts.h"
#include "signin/email_sign_in.h"
#include "signin/oauth_listener.h"

using DockTexts::kLog;
using DockTexts::text;

namespace {

// The limit both failure handlers hand to escapedPrefix for the text on the panel; the log line
// gets the message without it.
constexpr int kSignInErrorLength = 60;
// Forms the hint in the empty key field, "pk_live_..."; a pasted key is not compared with it.
constexpr const char *kLiveKeyPrefix = "pk_live_";

// One browser sign-in button: label is its caption, while id is what goes to
// OAuthListener::startLogin and into the "opening" status text, so the two can't be swapped.
struct Provider {
	const char *label;
	const char *id;
	const char *style;
};

constexpr Provider kGoogle{"Google", "google",
			   "QPushButton { background-color: #4285F4; color: white; border-radius: 4px; padding: 6px "
			   "14px; font-weight: bold; }QPushButton:hover { background-color: #3367D6; }"};
constexpr Provider kTwitch{"Twitch", "twitch",
			   "QPushButton { background-color: #9146FF; color: white; border-radius: 4px; padding: 6px "
			   "14px; font-weight: bold; }QPushButton:hover { background-color: #7B2FF2; }"};
constexpr Provider kKick{"Kick", "kick",
			 "QPushButton { background-color: #53FC18; color: black; border-radius: 4px; padding: 6px "
			 "14px; font-weight: bold; }QPushButton:hover { background-color: #45D414; }"};

// The button is made without a parent; the caller has to put it in a layout, which gives it one
// and with it an owner.
QPushButton *linkButton(const QString &label, const char *style)
{
	auto *button = new QPushButton(label);
	button->setFlat(true);
	button->setCursor(Qt::PointingHandCursor);
	button->setStyleSheet(QLatin1String(style));
	return button;
}

}

// Builds the widgets that setAuthenticated and showStatusMessage use without a null check, so it
// has to run before either of them. Every way in ends in one of this class's handlers; the
// returned section has no parent until the caller places it.
QWidget *PluginDock::buildAuthSection()
{
	auto *section = new QWidget;
	auto *layout = new QVBoxLayout(section);
	layout->setContentsMargins(0, 0, 0, 0);

	// The section's own heading names the account; this row holds its links.
	auto *header = new QHBoxLayout;
	header->addStretch();
	logoutButton = linkButton(text("Dock.Auth.Logout"),
				  "QPushButton { color: #aaa; border: none; text-decoration: underline; "
				  "padding: 2px 4px; }QPushButton:hover { color: #f44336; }");
	logoutButton->hide();
	connect(logoutButton, &QPushButton::clicked, this, &PluginDock::onLogoutClicked);
	// Shown only while the key store refuses access, signed in or out: it is not asked
	// again on its own, since every call would bring its unlock prompt back.
	retryKeyStoreButton = linkButton(text("Dock.Auth.RetryKeyStore"),
					 "QPushButton { color: #ff9800; border: none; text-decoration: underline; "
					 "padding: 2px 4px; }QPushButton:hover { color: #ffb74d; }");
	retryKeyStoreButton->setToolTip(text("Dock.Auth.RetryKeyStoreTip"));
	// The store may have refused before this dock was connected to its signal, so its present
	// state is read once here; later refusals arrive through onKeyStoreDenied.
	retryKeyStoreButton->setVisible(plugin->account().keyStore()->isDenied());
	connect(retryKeyStoreButton, &QPushButton::clicked, this, &PluginDock::onRetryKeyStoreClicked);
	connect(plugin->account().keyStore(), &ApiKeyStore::accessDenied, this, &PluginDock::onKeyStoreDenied);
	// Without a key store the key lasts only this session: said where the
	// user looks, or the next start would be signed out without a reason.
	connect(plugin->account().keyStore(), &ApiKeyStore::unavailable, this, &PluginDock::onKeyStoreUnavailable);
	header->addWidget(retryKeyStoreButton);
	header->addWidget(logoutButton);
	layout->addLayout(header);

	loginPanel = new QWidget;
	auto *login = new QVBoxLayout(loginPanel);
	login->setContentsMargins(0, 0, 0, 0);

	emailEdit = new QLineEdit;
	emailEdit->setPlaceholderText(text("Dock.Auth.Email"));
	login->addWidget(emailEdit);
	passwordEdit = new QLineEdit;
	passwordEdit->setPlaceholderText(text("Dock.Auth.Password"));
	passwordEdit->setEchoMode(QLineEdit::Password);
	connect(passwordEdit, &QLineEdit::returnPressed, this, &PluginDock::onEmailLoginClicked);
	login->addWidget(passwordEdit);

	signInButton = new QPushButton(text("Dock.Auth.SignIn"));
	signInButton->setCursor(Qt::PointingHandCursor);
	signInButton->setStyleSheet(QLatin1String(DockTexts::kGreenButton) +
				    QStringLiteral("QPushButton:hover { background-color: #43A047; }"));
	connect(signInButton, &QPushButton::clicked, this, &PluginDock::onEmailLoginClicked);
	login->addWidget(signInButton);

	// Progress and errors of a sign-in, where a signed-out user is looking.
	signInMessageLabel = new QLabel;
	// The text is always read as HTML, so whatever comes from the service or the browser sign-in
	// must be escaped before it gets here, or a "<" in an error would be taken for markup.
	signInMessageLabel->setTextFormat(Qt::RichText);
	signInMessageLabel->setWordWrap(true);
	signInMessageLabel->hide();
	login->addWidget(signInMessageLabel);

	auto *orLabel = new QLabel(text("Dock.Auth.OrSignInWith"));
	orLabel->setAlignment(Qt::AlignCenter);
	orLabel->setStyleSheet(QStringLiteral("color: gray; font-size: 11px; margin: 4px 0;"));
	login->addWidget(orLabel);

	auto *providers = new QHBoxLayout;
	const auto providerButton = [this, providers](const Provider &provider) {
		auto *button = new QPushButton(QLatin1String(provider.label));
		button->setCursor(Qt::PointingHandCursor);
		button->setStyleSheet(QLatin1String(provider.style));
		// A copy of the id for the click handler to keep: the handler outlives this call, and
		// holding the parameter's reference would tie it to the caller's object.
		const QString id = QLatin1String(provider.id);
		connect(button, &QPushButton::clicked, this, [this, id] { onOAuthLoginClicked(id); });
		providers->addWidget(button);
		return button;
	};
	googleButton = providerButton(kGoogle);
	twitchButton = providerButton(kTwitch);
	kickButton = providerButton(kKick);
	login->addLayout(providers);

	useApiKeyButton =
		linkButton(text("Dock.Auth.UseApiKey"),
			   "QPushButton { color: #888; font-size: 11px; border: none; text-decoration: underline; "
			   "padding: 2px; }QPushButton:hover { color: #aaa; }");
	connect(useApiKeyButton, &QPushButton::clicked, this, &PluginDock::onShowApiKeyClicked);
	login->addWidget(useApiKeyButton, 0, Qt::AlignHCenter);

	apiKeyPanel = new QWidget;
	auto *keyLayout = new QVBoxLayout(apiKeyPanel);
	keyLayout->setContentsMargins(0, 0, 0, 0);
	apiKeyEdit = new QLineEdit;
	apiKeyEdit->setPlaceholderText(QLatin1String(kLiveKeyPrefix) + QStringLiteral("..."));
	apiKeyEdit->setEchoMode(QLineEdit::Password);
	apiKeyEdit->setToolTip(text("Dock.Auth.ApiKeyTip"));
	keyLayout->addWidget(apiKeyEdit);
	connectApiKeyButton = new QPushButton(text("Dock.Auth.ConnectApiKey"));
	connectApiKeyButton->setCursor(Qt::PointingHandCursor);
	connectApiKeyButton->setStyleSheet(
		QStringLiteral("QPushButton { background-color: #555; color: white; border-radius: "
			       "4px; padding: 4px 12px; }QPushButton:hover { background-color: #666; }"));
	connect(connectApiKeyButton, &QPushButton::clicked, this, &PluginDock::onApiKeyConnectClicked);
	keyLayout->addWidget(connectApiKeyButton);
	apiKeyPanel->hide();
	login->addWidget(apiKeyPanel);

	layout->addWidget(loginPanel);
	return section;
}

// The credential store answers after start-up: its key signs the user in then.
void PluginDock::onApiKeyLoaded()
{
	// An empty key is how the account says "signed out"; onLogoutClicked stores the same value.
	setAuthenticated(!plugin->account().apiKey().isEmpty());
}

// A store that refused to be read at start-up (locked, its prompt dismissed)
// leaves the user signed out: said so, or it would look like no key at all.
void PluginDock::onKeyStoreDenied()
{
	// The plain tip is put back first because an earlier report may have left its message there.
	// Without a pending read the function stops at the button; the message is for the case where
	// the saved key itself is still waiting to be read.
	retryKeyStoreButton->setToolTip(text("Dock.Auth.RetryKeyStoreTip"));
	retryKeyStoreButton->show();
	if (!plugin->account().keyStore()->readPending())
		return;
	const QString message = text("Dock.Auth.KeyStoreLocked");
	showStatusMessage(QStringLiteral("<span style=\"color: #ff9800;\">%1</span>").arg(message.toHtmlEscaped()));
	// The status line is overwritten by the next message, so the reason also stays on the button
	// as its tip.
	retryKeyStoreButton->setToolTip(message);
}

void PluginDock::onKeyStoreUnavailable()
{
	// The state is asked again on arrival, so a report that no longer holds changes nothing on the
	// panel.
	if (!plugin->account().keyStore()->isUnavailable())
		return;
	const QString message = text("Dock.Auth.KeyStoreUnavailable");
	showStatusMessage(QStringLiteral("<span style=\"color: #ff9800;\">%1</span>").arg(message.toHtmlEscaped()));
	retryKeyStoreButton->setToolTip(message);
	retryKeyStoreButton->show();
}

void PluginDock::onRetryKeyStoreClicked()
{
	// Hidden before the retry, not after: if the store refuses again during the call,
	// onKeyStoreDenied shows the button, and hiding it afterwards would take it away again.
	retryKeyStoreButton->hide();
	plugin->account().keyStore()->retry();
}

// Switches the dock between its signed-in and signed-out layout; it doesn't touch the key, which
// callers set or clear beforehand. With the local service and no account, authenticated is false
// but sessionShown is true: the session panel shows, and both the login panel and the sign-out
// link are hidden.
void PluginDock::setAuthenticated(bool authenticated)
{
	// On this computer a session needs no account: its panel shows without one.
	const bool sessionShown = authenticated || settings->usesLocalService();
	loginPanel->setVisible(!sessionShown);
	sessionPanel->setVisible(sessionShown);
	logoutButton->setVisible(authenticated);
	if (sessionShown)
		updateStatusIndicator(plugin->wsState());
	if (authenticated)
		return;
	// Back to a fresh form. A successful sign-in leaves its buttons disabled behind the hidden
	// panel, and this is where they come back for the next one. The message is wiped too, so a
	// caller with something to tell a signed-out user must show it after this call.
	setSignInControlsEnabled(true);
	emailEdit->setEnabled(true);
	passwordEdit->setEnabled(true);
	apiKeyPanel->hide();
	signInMessageLabel->clear();
	signInMessageLabel->hide();
}

void PluginDock::showStatusMessage(const QString &html)
{
	statusLabel->setText(html);
	// isHidden() asks whether the panel itself was hidden, not whether it can be seen now: in a
	// folded section or a closed dock the message is still written, and is there when the user
	// opens it.
	if (!loginPanel->isHidden()) {
		signInMessageLabel->setText(html);
		signInMessageLabel->show();
	}
}

// Covers the buttons that start an exchange. The key field and its button stay usable, so a user
// whose browser sign-in hangs can still paste a key. A button not built yet is skipped.
void PluginDock::setSignInControlsEnabled(bool enabled)
{
	for (QPushButton *button : {signInButton, googleButton, twitchButton, kickButton}) {
		if (button)
			button->setEnabled(enabled);
	}
}

void PluginDock::onShowApiKeyClicked()
{
	apiKeyPanel->setVisible(apiKeyPanel->isHidden());
}

void PluginDock::onApiKeyConnectClicked()
{
	// Spaces picked up when copying are dropped; a field holding nothing else counts as empty and
	// opens the warning.
	const QString key = apiKeyEdit->text().trimmed();
	if (key.isEmpty()) {
		// Window-modal and opened without a nested event loop.
		auto *box = new QMessageBox(QMessageBox::Warning, text("Error.NoApiKey.Title"),
					    text("Error.NoApiKey.Text"), QMessageBox::Ok, this);
		box->setAttribute(Qt::WA_DeleteOnClose);
		box->open();
		return;
	}
	plugin->account().setApiKey(key);
	setAuthenticated(true);
}

void PluginDock::onLogoutClicked()
{
	// The session is stopped while the account still has its key, so none runs on after the
	// sign-out. The language limit is reset because it came with the account that is leaving.
	plugin->stopSession();
	plugin->account().setApiKey(QString());
	plugin->account().resetMaxTargetLanguages();
	setAuthenticated(false);
}

void PluginDock::onEmailLoginClicked()
{
	const QString email = emailEdit->text().trimmed();
	// Unlike the address, the password is taken as typed, since spaces at its ends may belong to
	// it.
	const QString password = passwordEdit->text();
	if (email.isEmpty() || password.isEmpty()) {
		showStatusMessage(DockTexts::red(text("Status.EnterCredentials")));
		return;
	}
	setSignInControlsEnabled(false);
	showStatusMessage(text("Dock.Auth.SigningIn"));

	// Each attempt has its own exchange, released once it has reported.
	auto *signIn = new EmailSignIn(this);
	connect(signIn, &EmailSignIn::loginSucceeded, this, [this, signIn](const QString &key, int maxTargetLanguages) {
		// deleteLater, not delete: this runs inside a signal of the very object being released.
		// The same holds for the other two outcomes.
		signIn->deleteLater();
		onEmailSignedIn(key, maxTargetLanguages);
	});
	connect(signIn, &EmailSignIn::keyMissing, this, [this, signIn] {
		signIn->deleteLater();
		onEmailLoginFinished();
		showStatusMessage(DockTexts::red(text("Status.NoTokenInResponse")));
	});
	connect(signIn, &EmailSignIn::loginFailed, this, [this, signIn](const QString &message) {
		signIn->deleteLater();
		onEmailLoginFinished();
		kLog.warning("email login failed: %s", LogText::printable(message).constData());
		showStatusMessage(DockTexts::red(DockTexts::escapedPrefix(message, kSignInErrorLength)));
	});
	// Started after all three outcomes are connected, so that even one reported during the call is
	// handled.
	signIn->start(email, password);
}

// The buttons are not enabled again here, unlike after a failure: the panel is about to be hidden,
// and signing out resets them.
void PluginDock::onEmailSignedIn(const QString &key, int maxTargetLanguages)
{
	kLog.info("email login succeeded");
	plugin->account().setApiKey(key);
	// Zero or less means the reply gave no usable limit; the account then keeps the one it has.
	if (maxTargetLanguages > 0)
		plugin->account().setMaxTargetLanguages(maxTargetLanguages);
	// The password would otherwise sit in the hidden field and be there again after signing out.
	passwordEdit->clear();
	setAuthenticated(true);
}

void PluginDock::onEmailLoginFinished()
{
	setSignInControlsEnabled(true);
}

void PluginDock::onOAuthLoginClicked(const QString &provider)
{
	if (oauthListener) {
		// A waiting listener reports its cancellation through onOAuthFailed, which releases it.
		oauthListener->abort();
		// Checked a second time because onOAuthFailed may have cleared the pointer during abort().
		// That handler also enables the buttons and shows an error, so the old listener has to be
		// dealt with before the lines below disable them and show the new message.
		if (oauthListener) {
			oauthListener->deleteLater();
			oauthListener = nullptr;
		}
	}
	oauthListener = new OAuthListener(this);
	connect(oauthListener, &OAuthListener::loginSucceeded, this, &PluginDock::onOAuthSuccess);
	connect(oauthListener, &OAuthListener::loginFailed, this, &PluginDock::onOAuthFailed);
	setSignInControlsEnabled(false);
	showStatusMessage(text("Status.OpeningLogin").arg(provider));
	oauthListener->startLogin(provider);
}

void PluginDock::onOAuthSuccess(const QString &apiKey, int maxTargetLanguages)
{
	kLog.info("OAuth login succeeded");
	plugin->account().setApiKey(apiKey);
	if (maxTargetLanguages > 0)
		plugin->account().setMaxTargetLanguages(maxTargetLanguages);
	// Released with deleteLater because the listener is still emitting; the pointer is cleared at
	// once, so the next click finds no listener to abort.
	if (oauthListener) {
		oauthListener->deleteLater();
		oauthListener = nullptr;
	}
	setAuthenticated(true);
}

// Reached by a real failure as well as by the abort() in onOAuthLoginClicked. It leaves the form
// ready for another try, and the layout as it was.
void PluginDock::onOAuthFailed(const QString &error)
{
	kLog.warning("OAuth login failed: %s", LogText::printable(error).constData());
	showStatusMessage(DockTexts::red(DockTexts::escapedPrefix(error, kSignInErrorLength)));
	if (oauthListener) {
		oauthListener->deleteLater();
		oauthListener = nullptr;
	}
	setSignInControlsEnabled(true);
}
