// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/store_entry.h"

#include <QTest>

#include "core/credential_store.h"

namespace {

// Turns the credential store's callbacks into blocking calls: each function starts a request on a
// store object of its own, then runs the event loop until the callback has set a flag or ten
// seconds have passed.
constexpr int kAnswerWaitMs = 10000;

}

QString storedKey()
{
	CredentialStore store;
	QString key;
	bool answered = false;
	store.read([&](CredentialStore::Status status, const QString &text) {
		// Silent does not count as an answer: the wait goes on and ends in "<no answer>" unless
		// another status follows.
		if (status == CredentialStore::Status::Silent)
			return;
		answered = true;
		key = status == CredentialStore::Status::Ok ? text : QStringLiteral("<none>");
	});
	return QTest::qWaitFor([&] { return answered; }, kAnswerWaitMs) ? key : QStringLiteral("<no answer>");
}

void clearStoredKey()
{
	CredentialStore store;
	bool answered = false;
	store.remove([&](CredentialStore::Status status, const QString &) {
		answered = status != CredentialStore::Status::Silent;
	});
	if (!QTest::qWaitFor([&] { return answered; }, kAnswerWaitMs))
		qWarning("the credential store did not answer the removal");
}
