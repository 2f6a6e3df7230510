// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/credential_store.h"

#include <memory>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("parlanta-obs");
const QString kEntry = QStringLiteral("apiKey");
const QString kSecretService = QStringLiteral("org.freedesktop.secrets");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// A job must outlive its call: the store's answer still reaches it after this
// object is gone, so it has no parent and deletes itself once answered.
template<typename JobType>
JobType *makeJob()
{
	auto *job = new JobType(kService);
	job->setKey(kEntry);
	job->setAutoDelete(true);
	return job;
}

}

// The split decides what happens next: ApiKeyStore tries again by itself after Unavailable, but
// after Denied only when asked to. Every error not named here counts as Unavailable.
CredentialStore::Status CredentialStore::statusOf(int keychainError)
{
	switch (keychainError) {
	case QKeychain::NoError:
		return Status::Ok;
	case QKeychain::EntryNotFound:
		return Status::NotFound;
	case QKeychain::AccessDeniedByUser:
	case QKeychain::AccessDenied:
		return Status::Denied;
	default:
		return Status::Unavailable;
	}
}

CredentialStore::CredentialStore(QObject *parent) : QObject(parent) {}

// NotFound is not passed on directly, because the entry may only be out of reach in a locked
// collection. Taken as it is, it would confirm an empty key in ApiKeyStore.
void CredentialStore::read(Done done)
{
	run(makeJob<QKeychain::ReadPasswordJob>(), [this, done = std::move(done)](Status status, const QString &key) {
		if (status == Status::NotFound)
			answerNotFound(done);
		else
			done(status, key);
	});
}

void CredentialStore::answerNotFound(Done done)
{
	QDBusMessage get = QDBusMessage::createMethodCall(kSecretService, kDefaultCollection,
							  QStringLiteral("org.freedesktop.DBus.Properties"),
							  QStringLiteral("Get"));
	// The two arguments of Get: the interface, then the property's name.
	get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
	// The job has already finished, so its own deadline no longer covers this query; it gets a
	// timeout of its own, and a timeout counts as an error reply, hence NotFound.
	auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, kDeadlineMs), this);
	connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, done](QDBusPendingCallWatcher *call) {
		// The watcher is still emitting its signal here, so it can't be deleted directly.
		call->deleteLater();
		const QDBusPendingReply<QDBusVariant> reply = *call;
		// No Secret Service, or none that says: the entry is simply not there.
		if (reply.isError() || !reply.value().variant().toBool()) {
			done(Status::NotFound, QString());
			return;
		}
		// Set before done runs, since ApiKeyStore reads the reason for its log from within the
		// callback.
		error = QStringLiteral("the key store's collection is locked");
		done(Status::Denied, QString());
	});
}

void CredentialStore::write(const QString &key, Done done)
{
	auto *job = makeJob<QKeychain::WritePasswordJob>();
	job->setTextData(key);
	run(job, std::move(done));
}

// An entry that is already gone is what the caller wanted, so NotFound becomes Ok.
void CredentialStore::remove(Done done)
{
	run(makeJob<QKeychain::DeletePasswordJob>(), [done = std::move(done)](Status status, const QString &) {
		done(status == Status::NotFound ? Status::Ok : status, QString());
	});
}

// done may run twice for one job: first with Silent at the deadline, then with the real answer if
// it comes. Callers must keep the call open after Silent.
void CredentialStore::run(QKeychain::Job *job, Done done)
{
	// Both answers go through the same callback; the shared flag tells the
	// deadline whether the store has answered already.
	auto answered = std::make_shared<bool>(false);
	// Owned by the job, so the timer goes away with it.
	auto *deadline = new QTimer(job);
	deadline->setSingleShot(true);
	connect(deadline, &QTimer::timeout, this, [this, answered, done] {
		if (*answered)
			return;
		error = QStringLiteral("no answer within %1 ms").arg(kDeadlineMs);
		done(Status::Silent, QString());
	});
	// With this object as context, an answer that comes after its destruction calls nothing, while
	// the job still finishes and deletes itself.
	connect(job, &QKeychain::Job::finished, this, [this, answered, done](QKeychain::Job *finished) {
		*answered = true;
		const Status status = statusOf(finished->error());
		if (status == Status::Unavailable || status == Status::Denied)
			error = finished->errorString();
		// The cast gives null for write and delete jobs, so their callback gets an empty key.
		const auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished);
		done(status, status == Status::Ok && reader ? reader->textData() : QString());
	});
	deadline->start(kDeadlineMs);
	job->start();
}
