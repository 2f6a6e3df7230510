// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QObject>
#include <QString>

namespace QKeychain {
class Job;
}

// The API key's entry in the desktop's credential store. Every call is
// asynchronous: it returns at once and its answer comes through the event
// loop, so a locked, missing or silent store never holds up the host. A store
// that has not answered within a few seconds is reported silent; its real
// answer, should it still come, is reported afterwards.
class CredentialStore : public QObject {
	Q_OBJECT

public:
	// Denied: the store refused access, as when the user dismisses its unlock
	// prompt; asking again would bring the prompt back.
	// Silent: no answer within the deadline yet; the real answer may still follow.
	enum class Status { Ok, NotFound, Unavailable, Denied, Silent };
	// The key is the entry's text for a successful read, empty otherwise.
	using Done = std::function<void(Status status, const QString &key)>;

	// How long a call may take before it is reported silent.
	static constexpr int kDeadlineMs = 3000;

	explicit CredentialStore(QObject *parent = nullptr);

	// An entry not found while the store's collection is locked (its unlock
	// prompt dismissed, as at start-up) is reported denied: the entry may
	// well be there.
	void read(Done done);
	void write(const QString &key, Done done);
	// Removing an entry that does not exist succeeds.
	void remove(Done done);

	QString lastError() const { return error; }
	// How the store's own error reads here.
	static Status statusOf(int keychainError);

private:
	void run(QKeychain::Job *job, Done done);
	// Asks the desktop's Secret Service whether its default collection is
	// locked, and answers done with Denied if so, with NotFound otherwise.
	void answerNotFound(Done done);

	QString error;
};
