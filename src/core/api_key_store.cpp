// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/api_key_store.h"

#include "common/logger.h"

namespace {

// A keyring still unlocking at login answers within this time or at the next change.
constexpr int kRetryMs = 30000;

}

ApiKeyStore::ApiKeyStore(QObject *parent) : QObject(parent)
{
	retryTimer.setSingleShot(true);
	retryTimer.setInterval(kRetryMs);
	connect(&retryTimer, &QTimer::timeout, this, &ApiKeyStore::pump);
	silenceTimer.setSingleShot(true);
	connect(&silenceTimer, &QTimer::timeout, this, &ApiKeyStore::onSilentTooLong);
}

// Reports through keyRead() only while nothing is confirmed: once a read or write has confirmed a
// key, another load() starts no new read.
void ApiKeyStore::load()
{
	readRequested = true;
	pump();
}

// Only the latest key counts. If B is saved while A is being written, A's answer confirms A, the
// pump that follows sees that B differs, and B is written next.
void ApiKeyStore::save(const QString &key)
{
	wantedKey = key;
	wantedKnown = true;
	pump();
}

void ApiKeyStore::retry()
{
	if (health != Health::Denied && health != Health::Unavailable)
		return;
	kPluginLog.info("asking the credential store again");
	// Reset before the pump, which returns at once while the health is still Denied.
	health = Health::Answering;
	pump();
}

void ApiKeyStore::pump()
{
	// After a denial the store is left alone: every call would bring its prompt back.
	if (busy || health == Health::Denied)
		return;
	// This attempt replaces the timed one; settle() starts the timer again if the store is still
	// unavailable.
	retryTimer.stop();
	// The entry is read first, so that an unchanged key is never written.
	if (readRequested && !confirmedKnown)
		readEntry();
	else if (wantedKnown && (!confirmedKnown || wantedKey != confirmedKey))
		writeEntry();
}

void ApiKeyStore::readEntry()
{
	busy = true;
	store.read([this](CredentialStore::Status status, const QString &key) { onReadAnswer(status, key); });
}

void ApiKeyStore::writeEntry()
{
	busy = true;
	// wantedKey may change while the call is out, so the answer must confirm the key that was
	// really sent.
	const QString key = wantedKey;
	auto done = [this, key](CredentialStore::Status status, const QString &) { onWriteAnswer(status, key); };
	if (key.isEmpty())
		store.remove(done);
	else
		store.write(key, done);
}

void ApiKeyStore::onAnswer(CredentialStore::Status status)
{
	switch (status) {
	case CredentialStore::Status::Silent:
		// Slow is not yet failed: a keyring unlocking at login answers within seconds.
		if (health == Health::Answering) {
			health = Health::Late;
			kPluginLog.info("credential store has not answered yet; the API key stays in memory meanwhile");
			// Silent arrives when kDeadlineMs has already passed, so the timer runs only for the
			// rest of kUnavailableAfterMs.
			silenceTimer.start(kUnavailableAfterMs - CredentialStore::kDeadlineMs);
			emit unavailable();
		}
		return;
	case CredentialStore::Status::Unavailable:
		silenceTimer.stop();
		// Timed retries against a store that stays away end here without another log line or
		// signal.
		if (health != Health::Unavailable)
			reportUnavailable(store.lastError());
		return;
	case CredentialStore::Status::Denied:
		silenceTimer.stop();
		health = Health::Denied;
		kPluginLog.warning("credential store refused access (%s); the API key is kept in memory until the "
				   "store is tried again",
				   qUtf8Printable(store.lastError()));
		emit accessDenied();
		return;
	case CredentialStore::Status::Ok:
	case CredentialStore::Status::NotFound:
		silenceTimer.stop();
		if (health == Health::Unavailable)
			kPluginLog.info("credential store available again");
		health = Health::Answering;
		return;
	}
}

void ApiKeyStore::reportUnavailable(const QString &reason)
{
	health = Health::Unavailable;
	kPluginLog.warning("credential store unavailable (%s); the API key is kept in memory for this session only",
			   qUtf8Printable(reason));
	emit unavailable();
}

void ApiKeyStore::onSilentTooLong()
{
	// Any real answer has moved the health on from Late, and then there is nothing to report.
	if (health == Health::Late)
		reportUnavailable(QStringLiteral("no answer within %1 ms").arg(kUnavailableAfterMs));
}

void ApiKeyStore::onReadAnswer(CredentialStore::Status status, const QString &key)
{
	if (!settle(status))
		return;
	// Confirmed before the signal, so that a receiver which saves the same key again causes no
	// write. A missing entry confirms an empty key.
	confirm(key);
	emit keyRead(key);
	// Writes a key that was saved while the read was out.
	pump();
}

void ApiKeyStore::onWriteAnswer(CredentialStore::Status status, const QString &key)
{
	if (!settle(status))
		return;
	confirm(key);
	pump();
}

bool ApiKeyStore::settle(CredentialStore::Status status)
{
	onAnswer(status);
	// The call is still out; its real answer, if it ever comes, ends it.
	if (status == CredentialStore::Status::Silent)
		return false;
	// Until here busy held back every other call, also after a Silent answer, so one call can pass
	// through settle() twice.
	busy = false;
	if (status == CredentialStore::Status::Unavailable) {
		retryTimer.start();
		return false;
	}
	return status != CredentialStore::Status::Denied;
}

void ApiKeyStore::confirm(const QString &key)
{
	confirmedKey = key;
	confirmedKnown = true;
	// The first test matters when an entry was removed or missing: the empty confirmed key would
	// otherwise match an empty legacy key and emit the signal for nothing.
	if (!legacyKey_.isEmpty() && legacyKey_ == confirmedKey) {
		legacyKey_.clear();
		emit legacyKeyReleased();
	}
}
