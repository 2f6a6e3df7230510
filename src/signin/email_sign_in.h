// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;

// One e-mail sign-in: the e-mail and password posted as JSON to the service's
// "/login", and its reply read for the key. Exactly one of the three signals
// follows start(), delivered from the event loop, after which the object may
// be deleted (deferred) from the connected slot. The password goes into the
// request body only and is not kept. Runs on the user-interface thread; each
// attempt has its own object, so attempts never share a reply.
class EmailSignIn : public QObject {
	Q_OBJECT

public:
	explicit EmailSignIn(QObject *parent = nullptr);

	// The e-mail as given (the caller trims it), the password exactly as typed.
	void start(const QString &email, const QString &password);

	// The key in a successful reply: "token", "api_key" or "key", the first
	// that is a non-empty string; empty when there is none.
	static QString keyFromReply(const QJsonObject &reply);

signals:
	// maxTargetLanguages is 0 when the reply carries no usable number.
	void loginSucceeded(const QString &apiKey, int maxTargetLanguages);
	// The service answered with success but without a key (also when its body is not JSON).
	void keyMissing();
	// A transport or HTTP error: the reply's body as the message, or the error's text without one.
	void loginFailed(const QString &message);

private:
	void onFinished();

	QNetworkAccessManager *manager = nullptr;
	QNetworkReply *reply = nullptr;
};
