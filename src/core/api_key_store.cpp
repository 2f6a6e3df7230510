// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/api_key_store.h"

#include "common/logger.h"

ApiKeyStore::ApiKeyStore(QObject *parent) : QObject(parent) {}

QString ApiKeyStore::load()
{
	QString key;
	switch (store.read(&key)) {
	case CredentialStore::Status::Ok:
		confirmedKey = key;
		confirmedKnown = true;
		break;
	case CredentialStore::Status::NotFound:
		confirmedKey.clear();
		confirmedKnown = true;
		break;
	case CredentialStore::Status::Unavailable:
		warnIfUnavailable();
		break;
	}
	return confirmedKey;
}

void ApiKeyStore::save(const QString &key)
{
	// Only a changed key touches the store, so a dragged slider never writes the keyring.
	if (!confirmedKnown || key != confirmedKey) {
		const CredentialStore::Status status = key.isEmpty() ? store.remove() : store.write(key);
		if (status == CredentialStore::Status::Ok) {
			confirmedKey = key;
			confirmedKnown = true;
		} else {
			warnIfUnavailable();
		}
	}
	if (confirmedKnown && confirmedKey == key)
		legacyKey_.clear();
}

void ApiKeyStore::warnIfUnavailable()
{
	if (store.isAvailable() || warned)
		return;
	warned = true;
	kPluginLog.warning("credential store unavailable (%s); the API key is kept in memory for this session only",
			   qUtf8Printable(store.lastError()));
}
