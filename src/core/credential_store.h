// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

namespace QKeychain {
class Job;
}

// The API key's entry in the desktop's credential store. Every call waits for
// the store at most a few seconds: a locked, missing or silent store must not
// hang the host. After the first failure to reach it, the store counts as
// unavailable for the rest of the run and later calls return at once.
class CredentialStore : public QObject {
	Q_OBJECT

public:
	enum class Status { Ok, NotFound, Unavailable };

	explicit CredentialStore(QObject *parent = nullptr);

	Status read(QString *key);
	Status write(const QString &key);
	Status remove();

	bool isAvailable() const { return available; }
	QString lastError() const { return error; }

private:
	Status run(QKeychain::Job *job);

	bool available = true;
	QString error;
};
