// SPDX-License-Identifier: GPL-2.0-or-later
#include "signin/email_sign_in.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "common/endpoints.h"

namespace {

// Posts the credentials and turns the HTTP reply into a signal. start() keeps the manager and the
// reply in members, which onFinished reads and releases, so an object serves a single attempt.
constexpr const char *kLoginPath = "/login";

}

EmailSignIn::EmailSignIn(QObject *parent) : QObject(parent) {}

void EmailSignIn::start(const QString &email, const QString &password)
{
	QNetworkRequest request(QUrl(Endpoints::authBaseUrl() + QLatin1String(kLoginPath)));
	request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
	const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
	// A child of this object, so deleting the object early also ends the request.
	manager = new QNetworkAccessManager(this);
	reply = manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
	connect(reply, &QNetworkReply::finished, this, &EmailSignIn::onFinished);
}

QString EmailSignIn::keyFromReply(const QJsonObject &reply)
{
	// Tried in this order: {"token": "", "key": "abc"} gives "abc". A value that is not a string
	// reads as empty and is passed over.
	for (const char *member : {"token", "api_key", "key"}) {
		const QString value = reply.value(QLatin1String(member)).toString();
		if (!value.isEmpty())
			return value;
	}
	return {};
}

void EmailSignIn::onFinished()
{
	// Released after the handler, so that a slot deleting this object sees them still whole.
	reply->deleteLater();
	manager->deleteLater();
	const QByteArray body = reply->readAll();

	if (reply->error() != QNetworkReply::NoError) {
		// Qt reports HTTP statuses such as 401 as errors too, and their body can still be read.
		emit loginFailed(body.isEmpty() ? reply->errorString() : QString::fromUtf8(body));
		return;
	}
	const QJsonObject json = QJsonDocument::fromJson(body).object();
	const QString key = keyFromReply(json);
	if (key.isEmpty()) {
		emit keyMissing();
		return;
	}
	// toInt gives 0 for a missing member, a string or a fraction such as 2.5.
	emit loginSucceeded(key, json.value(QLatin1String("max_target_languages")).toInt(0));
}
