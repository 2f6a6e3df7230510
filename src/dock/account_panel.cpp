// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/account_panel.h"

#include <utility>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/log_text.h"
#include "core/parlanta_plugin.h"
#include "dock/dock_texts.h"
#include "signin/browser_sign_in.h"
#include "signin/email_sign_in.h"

using DockTexts::kLog;
using DockTexts::text;

namespace {

// Builds the sign-in form and the account links, and turns a pasted key, an e-mail login or a
// browser login into a call of the account's setApiKey followed by signedInChanged(true). The
// e-mail and browser attempts run as separate objects whose signals come back here; the sign-in
// buttons are disabled when an attempt starts, and a failure or showSignedIn(false) enables them
// again. The panel does not change its own view after a sign-in or sign-out: it emits the signal,
// and showSignedIn sets what is visible. Texts leave through message in the same way, and reach
// the form's own line only through showMessage.
constexpr int kSignInErrorLength = 60;
// Only the key field's placeholder uses this; a pasted key is not compared with it.
constexpr const char *kLiveKeyPrefix = "pk_live_";

// One browser sign-in button. The id is what BrowserSignIn::start receives and what the "opening"
// message names; the label is only the caption.
struct Provider {
	const char *label;
	const char *id;
	const char *style;
	const char *objectName;
};

constexpr Provider kProviders[] = {
	{"Google", "google",
	 "QPushButton { background-color: #4285F4; color: white; border-radius: 4px; padding: 6px "
	 "14px; font-weight: bold; }QPushButton:hover { background-color: #3367D6; }",
	 "googleButton"},
	{"Twitch", "twitch",
	 "QPushButton { background-color: #9146FF; color: white; border-radius: 4px; padding: 6px "
	 "14px; font-weight: bold; }QPushButton:hover { background-color: #7B2FF2; }",
	 "twitchButton"},
	{"Kick", "kick",
	 "QPushButton { background-color: #53FC18; color: black; border-radius: 4px; padding: 6px "
	 "14px; font-weight: bold; }QPushButton:hover { background-color: #45D414; }",
	 "kickButton"},
};

// The button is returned without a parent; the layout it is added to gives it one, and with it an
// owner.
QPushButton *linkButton(const QString &label, const char *style)
{
	auto *button = new QPushButton(label);
	button->setFlat(true);
	button->setCursor(Qt::PointingHandCursor);
	button->setStyleSheet(QLatin1String(style));
	return button;
}

// The message is put inside markup, so its own special characters are escaped first: "a<b" becomes
// "a&lt;b" and is shown as typed instead of being read as a tag.
QString orange(const QString &message)
{
	return QStringLiteral("<span style=\"color: #ff9800;\">%1</span>").arg(message.toHtmlEscaped());
}

}

AccountPanel::AccountPanel(ParlantaPlugin *plugin, QWidget *parent) : QWidget(parent), plugin(plugin)
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	// Both build steps have to come before the table of names below, which copies the member
	// pointers as they are at that moment: one still null would be dereferenced in the loop.
	// buildLoginPanel only creates the form, so it is placed under the header here.
	buildHeader(layout);
	buildLoginPanel();
	layout->addWidget(loginPanel);

	// Named after their members, so that the host's themes and the tests can address them.
	const std::pair<QObject *, const char *> named[] = {
		{loginPanel, "loginPanel"},
		{apiKeyPanel, "apiKeyPanel"},
		{apiKeyEdit, "apiKeyEdit"},
		{logoutButton, "logoutButton"},
		{retryKeyStoreButton, "retryKeyStoreButton"},
		{emailEdit, "emailEdit"},
		{passwordEdit, "passwordEdit"},
		{signInButton, "signInButton"},
		{signInMessageLabel, "signInMessageLabel"},
	};
	for (const auto &[object, name] : named)
		object->setObjectName(QLatin1String(name));
}

AccountPanel::~AccountPanel()
{
	if (!browserSignIn)
		return;
	// The dock around is going: the cancellation is logged, not shown.
	disconnect(this, &AccountPanel::message, nullptr, nullptr);
	// Done in the destructor's body, while the buttons and the plug-in pointer that
	// onBrowserSignInFailed works with still exist. The attempt is a child of this panel and would
	// otherwise be deleted later, with the other children.
	browserSignIn->cancel();
}

void AccountPanel::buildHeader(QVBoxLayout *layout)
{
	// The section's own heading names the account; this row holds its links.
	auto *header = new QHBoxLayout;
	header->addStretch();
	logoutButton = linkButton(text("Dock.Auth.Logout"),
				  "QPushButton { color: #aaa; border: none; text-decoration: underline; "
				  "padding: 2px 4px; }QPushButton:hover { color: #f44336; }");
	logoutButton->hide();
	connect(logoutButton, &QPushButton::clicked, this, &AccountPanel::onLogoutClicked);
	// Shown only while the key store refuses access, signed in or out: it is not asked
	// again on its own, since every call would bring its unlock prompt back.
	ApiKeyStore *store = plugin->account().keyStore();
	retryKeyStoreButton = linkButton(text("Dock.Auth.RetryKeyStore"),
					 "QPushButton { color: #ff9800; border: none; text-decoration: underline; "
					 "padding: 2px 4px; }QPushButton:hover { color: #ffb74d; }");
	retryKeyStoreButton->setToolTip(text("Dock.Auth.RetryKeyStoreTip"));
	// The store may have refused before this panel existed, and that signal is gone, so the
	// present state is read here as well as the later signals connected below.
	retryKeyStoreButton->setVisible(store->isDenied());
	connect(retryKeyStoreButton, &QPushButton::clicked, this, &AccountPanel::onRetryKeyStoreClicked);
	connect(store, &ApiKeyStore::accessDenied, this, &AccountPanel::onKeyStoreDenied);
	// Without a key store the key lasts only this session: said where the
	// user looks, or the next start would be signed out without a reason.
	connect(store, &ApiKeyStore::unavailable, this, &AccountPanel::onKeyStoreUnavailable);
	header->addWidget(retryKeyStoreButton);
	header->addWidget(logoutButton);
	layout->addLayout(header);
}

void AccountPanel::buildLoginPanel()
{
	loginPanel = new QWidget;
	auto *login = new QVBoxLayout(loginPanel);
	login->setContentsMargins(0, 0, 0, 0);

	emailEdit = new QLineEdit;
	emailEdit->setPlaceholderText(text("Dock.Auth.Email"));
	login->addWidget(emailEdit);
	passwordEdit = new QLineEdit;
	passwordEdit->setPlaceholderText(text("Dock.Auth.Password"));
	passwordEdit->setEchoMode(QLineEdit::Password);
	connect(passwordEdit, &QLineEdit::returnPressed, this, &AccountPanel::onEmailLoginClicked);
	login->addWidget(passwordEdit);

	signInButton = new QPushButton(text("Dock.Auth.SignIn"));
	signInButton->setCursor(Qt::PointingHandCursor);
	signInButton->setStyleSheet(QLatin1String(DockTexts::kGreenButton) +
				    QStringLiteral("QPushButton:hover { background-color: #43A047; }"));
	connect(signInButton, &QPushButton::clicked, this, &AccountPanel::onEmailLoginClicked);
	login->addWidget(signInButton);

	// Progress and errors of a sign-in, where a signed-out user is looking.
	signInMessageLabel = new QLabel;
	// Messages carry markup such as the span made by orange, so the format is fixed instead of
	// leaving Qt to guess it from each text.
	signInMessageLabel->setTextFormat(Qt::RichText);
	signInMessageLabel->setWordWrap(true);
	signInMessageLabel->hide();
	login->addWidget(signInMessageLabel);

	auto *orLabel = new QLabel(text("Dock.Auth.OrSignInWith"));
	orLabel->setAlignment(Qt::AlignCenter);
	orLabel->setStyleSheet(QStringLiteral("color: gray; font-size: 11px; margin: 4px 0;"));
	login->addWidget(orLabel);

	auto *providers = new QHBoxLayout;
	// Same order as kProviders: entry 0 goes to googleButton, entry 1 to twitchButton, entry 2 to
	// kickButton. A further provider needs a member here, a higher loop bound, and a place in
	// setSignInControlsEnabled.
	QPushButton **buttons[] = {&googleButton, &twitchButton, &kickButton};
	for (int i = 0; i < 3; ++i) {
		const Provider &provider = kProviders[i];
		auto *button = new QPushButton(QLatin1String(provider.label));
		button->setObjectName(QLatin1String(provider.objectName));
		button->setCursor(Qt::PointingHandCursor);
		button->setStyleSheet(QLatin1String(provider.style));
		const QString id = QLatin1String(provider.id);
		connect(button, &QPushButton::clicked, this, [this, id] { onBrowserLoginClicked(id); });
		providers->addWidget(button);
		*buttons[i] = button;
	}
	login->addLayout(providers);

	auto *useApiKeyButton =
		linkButton(text("Dock.Auth.UseApiKey"),
			   "QPushButton { color: #888; font-size: 11px; border: none; text-decoration: underline; "
			   "padding: 2px; }QPushButton:hover { color: #aaa; }");
	useApiKeyButton->setObjectName(QStringLiteral("useApiKeyButton"));
	connect(useApiKeyButton, &QPushButton::clicked, this, &AccountPanel::onShowApiKeyClicked);
	login->addWidget(useApiKeyButton, 0, Qt::AlignHCenter);
	buildApiKeyPanel(login);
}

// The pasted-key part lies inside the sign-in form, so hiding the form hides it too. It starts
// folded, and the link above it toggles it.
void AccountPanel::buildApiKeyPanel(QVBoxLayout *login)
{
	apiKeyPanel = new QWidget;
	auto *keyLayout = new QVBoxLayout(apiKeyPanel);
	keyLayout->setContentsMargins(0, 0, 0, 0);
	apiKeyEdit = new QLineEdit;
	apiKeyEdit->setPlaceholderText(QLatin1String(kLiveKeyPrefix) + QStringLiteral("..."));
	apiKeyEdit->setEchoMode(QLineEdit::Password);
	apiKeyEdit->setToolTip(text("Dock.Auth.ApiKeyTip"));
	keyLayout->addWidget(apiKeyEdit);
	auto *connectApiKeyButton = new QPushButton(text("Dock.Auth.ConnectApiKey"));
	connectApiKeyButton->setObjectName(QStringLiteral("connectApiKeyButton"));
	connectApiKeyButton->setCursor(Qt::PointingHandCursor);
	connectApiKeyButton->setStyleSheet(
		QStringLiteral("QPushButton { background-color: #555; color: white; border-radius: "
			       "4px; padding: 4px 12px; }QPushButton:hover { background-color: #666; }"));
	connect(connectApiKeyButton, &QPushButton::clicked, this, &AccountPanel::onApiKeyConnectClicked);
	keyLayout->addWidget(connectApiKeyButton);
	apiKeyPanel->hide();
	login->addWidget(apiKeyPanel);
}

// A store that refused to be read at start-up (locked, its prompt dismissed)
// leaves the user signed out: said so, or it would look like no key at all.
void AccountPanel::onKeyStoreDenied()
{
	// An earlier call of this method or of onKeyStoreUnavailable may have left another text here.
	retryKeyStoreButton->setToolTip(text("Dock.Auth.RetryKeyStoreTip"));
	retryKeyStoreButton->show();
	// With no read pending, the link appears with its general tooltip and no message is sent.
	if (!plugin->account().keyStore()->readPending())
		return;
	const QString locked = text("Dock.Auth.KeyStoreLocked");
	emit message(orange(locked));
	retryKeyStoreButton->setToolTip(locked);
}

void AccountPanel::onKeyStoreUnavailable()
{
	// The signal only prompts a look at the store: if it is no longer unavailable by then, nothing
	// is shown.
	if (!plugin->account().keyStore()->isUnavailable())
		return;
	const QString unavailable = text("Dock.Auth.KeyStoreUnavailable");
	emit message(orange(unavailable));
	retryKeyStoreButton->setToolTip(unavailable);
	retryKeyStoreButton->show();
}

void AccountPanel::onRetryKeyStoreClicked()
{
	// Hidden before the retry: should retry() report a new refusal before it returns, the show()
	// in onKeyStoreDenied has to come last, or the link would vanish while the store still
	// refuses.
	retryKeyStoreButton->hide();
	plugin->account().keyStore()->retry();
}

void AccountPanel::showSignedIn(bool signedIn, bool formShownNow)
{
	loginPanel->setVisible(formShownNow);
	logoutButton->setVisible(signedIn);
	// After an e-mail or browser sign-in the buttons are still disabled. They stay so while signed
	// in, and the next signed-out call enables them below.
	if (signedIn)
		return;
	setSignInControlsEnabled(true);
	emailEdit->setEnabled(true);
	passwordEdit->setEnabled(true);
	apiKeyPanel->hide();
	// Every signed-out call empties the message line, so a text that should stay in view has to be
	// shown after it.
	signInMessageLabel->clear();
	signInMessageLabel->hide();
}

bool AccountPanel::formShown() const
{
	// isHidden reads the form's own state. isVisible would also be false while the dock itself is
	// closed, and showMessage would then drop its text.
	return !loginPanel->isHidden();
}

void AccountPanel::showMessage(const QString &html)
{
	// Nothing is kept for later: a message that comes while the form is hidden does not appear
	// when it is shown again.
	if (!formShown())
		return;
	signInMessageLabel->setText(html);
	signInMessageLabel->show();
}

void AccountPanel::setSignInControlsEnabled(bool enabled)
{
	// The text fields, the pasted-key link and its connect button are not in this list, so a key
	// can still be entered while another attempt is waiting.
	for (QPushButton *button : {signInButton, googleButton, twitchButton, kickButton})
		button->setEnabled(enabled);
}

void AccountPanel::onShowApiKeyClicked()
{
	apiKeyPanel->setVisible(apiKeyPanel->isHidden());
}

void AccountPanel::onApiKeyConnectClicked()
{
	// A copied key often brings a space or line break with it; a text of nothing but spaces counts
	// as empty.
	const QString key = apiKeyEdit->text().trimmed();
	if (key.isEmpty()) {
		// Window-modal and opened without a nested event loop.
		auto *box = new QMessageBox(QMessageBox::Warning, text("Error.NoApiKey.Title"),
					    text("Error.NoApiKey.Text"), QMessageBox::Ok, this);
		box->setAttribute(Qt::WA_DeleteOnClose);
		box->open();
		return;
	}
	// No check with the service is made here: any text that is not empty leads to
	// signedInChanged(true).
	plugin->account().setApiKey(key);
	emit signedInChanged(true);
}

void AccountPanel::onLogoutClicked()
{
	// The session is stopped while the key is still set; then the empty key signs the account out
	// and the language limit is reset. The signal comes last, so its receivers find all of this
	// done.
	plugin->stopSession();
	plugin->account().setApiKey(QString());
	plugin->account().resetMaxTargetLanguages();
	emit signedInChanged(false);
}

void AccountPanel::onEmailLoginClicked()
{
	const QString email = emailEdit->text().trimmed();
	// Taken as typed, since spaces can belong to a password; only the e-mail is trimmed.
	const QString password = passwordEdit->text();
	if (email.isEmpty() || password.isEmpty()) {
		emit message(DockTexts::red(text("Status.EnterCredentials")));
		return;
	}
	setSignInControlsEnabled(false);
	emit message(text("Dock.Auth.SigningIn"));

	// Each attempt has its own exchange, released once it has reported.
	auto *signIn = new EmailSignIn(this);
	connect(signIn, &EmailSignIn::loginSucceeded, this, [this, signIn](const QString &key, int maxTargetLanguages) {
		// Deleted later, not at once, because this lambda runs inside a signal that signIn itself
		// is still emitting.
		signIn->deleteLater();
		onEmailSignedIn(key, maxTargetLanguages);
	});
	connect(signIn, &EmailSignIn::keyMissing, this, [this, signIn] {
		signIn->deleteLater();
		setSignInControlsEnabled(true);
		emit message(DockTexts::red(text("Status.NoTokenInResponse")));
	});
	connect(signIn, &EmailSignIn::loginFailed, this, [this, signIn](const QString &failure) {
		signIn->deleteLater();
		setSignInControlsEnabled(true);
		kLog.warning("email login failed: %s", LogText::printable(failure).constData());
		emit message(DockTexts::red(DockTexts::escapedPrefix(failure, kSignInErrorLength)));
	});
	// Started after the three connections, so that a result reported from within start() is not
	// missed.
	signIn->start(email, password);
}

void AccountPanel::onEmailSignedIn(const QString &key, int maxTargetLanguages)
{
	kLog.info("email login succeeded");
	plugin->account().setApiKey(key);
	// Zero or less leaves the account's limit as it is; 3, for example, sets it to 3.
	if (maxTargetLanguages > 0)
		plugin->account().setMaxTargetLanguages(maxTargetLanguages);
	// The password leaves the field only after a success; after a failure it stays, ready for
	// another try.
	passwordEdit->clear();
	emit signedInChanged(true);
}

void AccountPanel::onBrowserLoginClicked(const QString &provider)
{
	// A waiting attempt reports its cancellation through onBrowserSignInFailed before the new one begins.
	if (browserSignIn)
		browserSignIn->cancel();
	auto *attempt = new BrowserSignIn(this);
	// Stored before start(): a failure reported from within it sets the pointer to null, and
	// storing it afterwards would record a finished attempt as waiting.
	browserSignIn = attempt;
	connect(attempt, &BrowserSignIn::succeeded, this, &AccountPanel::onBrowserSignedIn);
	connect(attempt, &BrowserSignIn::failed, this, &AccountPanel::onBrowserSignInFailed);
	// This has to follow the cancellation above, which enables the buttons through
	// onBrowserSignInFailed; in the other order they would be enabled during the new attempt.
	setSignInControlsEnabled(false);
	emit message(text("Status.OpeningLogin").arg(provider));
	attempt->start(provider);
}

// The attempt releases itself once it has reported.
void AccountPanel::onBrowserSignedIn(const QString &apiKey, int maxTargetLanguages)
{
	// Set to null by hand, because the QPointer clears itself only when the object is deleted.
	// Until then the destructor or another click would cancel an attempt that has already
	// reported.
	browserSignIn = nullptr;
	kLog.info("OAuth login succeeded");
	plugin->account().setApiKey(apiKey);
	if (maxTargetLanguages > 0)
		plugin->account().setMaxTargetLanguages(maxTargetLanguages);
	emit signedInChanged(true);
}

void AccountPanel::onBrowserSignInFailed(const QString &error)
{
	browserSignIn = nullptr;
	kLog.warning("OAuth login failed: %s", LogText::printable(error).constData());
	emit message(DockTexts::red(DockTexts::escapedPrefix(error, kSignInErrorLength)));
	setSignInControlsEnabled(true);
}
