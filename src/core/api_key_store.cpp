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
}

void ApiKeyStore::load()
{
	readRequested = true;
	pump();
}

void ApiKeyStore::save(const QString &key)
{
	wantedKey = key;
	wantedKnown = true;
	pump();
}

void ApiKeyStore::pump()
{
	if (busy)
		return;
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
	const QString key = wantedKey;
	auto done = [this, key](CredentialStore::Status status, const QString &) { onWriteAnswer(status, key); };
	if (key.isEmpty())
		store.remove(done);
	else
		store.write(key, done);
}

void ApiKeyStore::onAnswer(CredentialStore::Status status)
{
	if (status == CredentialStore::Status::Unavailable || status == CredentialStore::Status::Silent) {
		if (reachable) {
			reachable = false;
			kPluginLog.warning(
				"credential store unavailable (%s); the API key is kept in memory for this session only",
				qUtf8Printable(store.lastError()));
			emit unavailable();
		}
		return;
	}
	if (!reachable) {
		reachable = true;
		kPluginLog.info("credential store available again");
	}
}

void ApiKeyStore::onReadAnswer(CredentialStore::Status status, const QString &key)
{
	if (!settle(status))
		return;
	confirm(key);
	emit keyRead(key);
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
	busy = false;
	if (status == CredentialStore::Status::Unavailable) {
		retryTimer.start();
		return false;
	}
	return true;
}

void ApiKeyStore::confirm(const QString &key)
{
	confirmedKey = key;
	confirmedKnown = true;
	if (!legacyKey_.isEmpty() && legacyKey_ == confirmedKey) {
		legacyKey_.clear();
		emit legacyKeyReleased();
	}
}
