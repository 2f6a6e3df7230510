// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/credential_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

namespace {

const QString kService = QStringLiteral("parlanta-obs");
const QString kEntry = QStringLiteral("apiKey");
constexpr int kStoreTimeoutMs = 3000;

template<typename JobType>
JobType *makeJob(QObject *parent)
{
	auto *job = new JobType(kService, parent);
	job->setKey(kEntry);
	job->setAutoDelete(true);
	return job;
}

}

CredentialStore::CredentialStore(QObject *parent) : QObject(parent) {}

CredentialStore::Status CredentialStore::read(QString *key)
{
	auto *job = makeJob<QKeychain::ReadPasswordJob>(this);
	const Status status = run(job);
	if (status == Status::Ok)
		*key = job->textData();
	return status;
}

CredentialStore::Status CredentialStore::write(const QString &key)
{
	auto *job = makeJob<QKeychain::WritePasswordJob>(this);
	job->setTextData(key);
	return run(job);
}

CredentialStore::Status CredentialStore::remove()
{
	const Status status = run(makeJob<QKeychain::DeletePasswordJob>(this));
	return status == Status::NotFound ? Status::Ok : status;
}

CredentialStore::Status CredentialStore::run(QKeychain::Job *job)
{
	if (!available) {
		delete job;
		return Status::Unavailable;
	}

	// The job answers through the event loop; a bounded local loop keeps the
	// synchronous settings interface without waiting on a store that never answers.
	QEventLoop loop;
	QTimer deadline;
	deadline.setSingleShot(true);
	bool finished = false;
	QKeychain::Error result = QKeychain::OtherError;
	QString message;
	connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *done) {
		finished = true;
		result = done->error();
		message = done->errorString();
		loop.quit();
	});
	connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
	deadline.start(kStoreTimeoutMs);
	job->start();
	if (!finished)
		loop.exec(QEventLoop::ExcludeUserInputEvents);

	if (!finished) {
		// The job stays alive until the store answers and then deletes itself;
		// it must no longer be owned by this object, which may be gone by then.
		job->setParent(nullptr);
		available = false;
		error = QStringLiteral("no answer within %1 ms").arg(kStoreTimeoutMs);
		return Status::Unavailable;
	}
	if (result == QKeychain::NoError)
		return Status::Ok;
	if (result == QKeychain::EntryNotFound)
		return Status::NotFound;
	available = false;
	error = message;
	return Status::Unavailable;
}
