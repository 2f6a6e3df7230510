// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/credential_store.h"

#include <memory>

#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("parlanta-obs");
const QString kEntry = QStringLiteral("apiKey");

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

void CredentialStore::read(Done done)
{
	run(makeJob<QKeychain::ReadPasswordJob>(), std::move(done));
}

void CredentialStore::write(const QString &key, Done done)
{
	auto *job = makeJob<QKeychain::WritePasswordJob>();
	job->setTextData(key);
	run(job, std::move(done));
}

void CredentialStore::remove(Done done)
{
	run(makeJob<QKeychain::DeletePasswordJob>(), [done = std::move(done)](Status status, const QString &) {
		done(status == Status::NotFound ? Status::Ok : status, QString());
	});
}

void CredentialStore::run(QKeychain::Job *job, Done done)
{
	// Both answers go through the same callback; the shared flag tells the
	// deadline whether the store has answered already.
	auto answered = std::make_shared<bool>(false);
	auto *deadline = new QTimer(job);
	deadline->setSingleShot(true);
	connect(deadline, &QTimer::timeout, this, [this, answered, done] {
		if (*answered)
			return;
		error = QStringLiteral("no answer within %1 ms").arg(kDeadlineMs);
		done(Status::Silent, QString());
	});
	connect(job, &QKeychain::Job::finished, this, [this, answered, done](QKeychain::Job *finished) {
		*answered = true;
		const Status status = statusOf(finished->error());
		if (status == Status::Unavailable || status == Status::Denied)
			error = finished->errorString();
		const auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished);
		done(status, status == Status::Ok && reader ? reader->textData() : QString());
	});
	deadline->start(kDeadlineMs);
	job->start();
}
