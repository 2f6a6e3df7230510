// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/account.h"

#include <optional>

#include "core/settings.h"

Account::Account(Settings &settings, QObject *parent) : QObject(parent), settings_(settings)
{
	connect(&store, &ApiKeyStore::keyRead, this, &Account::onStoredKeyRead);
	// The store now holds the older file's key: the file is written again without it.
	connect(&store, &ApiKeyStore::legacyKeyReleased, this, [this] {
		settings_.dropFileApiKey();
		settings_.save();
	});
}

void Account::load()
{
	// The store answers later, through onStoredKeyRead().
	store.load();
	// A key that an older file still holds moves to the credential store.
	if (const std::optional<QString> fileKey = settings_.fileApiKey()) {
		apiKey_ = *fileKey;
		store.adoptLegacyKey(apiKey_);
		store.save(apiKey_);
	}
}

void Account::onStoredKeyRead(const QString &key)
{
	// A key the user gave in the meantime, or an older file's key, wins over the stored one.
	if (!keyChangedByUser && store.legacyKey().isEmpty() && key != apiKey_) {
		apiKey_ = key;
		emit apiKeyLoaded();
	}
}

void Account::setApiKey(const QString &key)
{
	keyChangedByUser = true;
	// Signing out, or signing in with another key, ends the older file's key at once.
	if (key != store.legacyKey()) {
		store.dropLegacyKey();
		settings_.dropFileApiKey();
	}
	apiKey_ = key;
	store.save(key);
	// Rewritten so that no key an older file held stays in it.
	settings_.save();
}

void Account::setMaxTargetLanguages(int n)
{
	if (n == maxTargetLanguages_)
		return;
	maxTargetLanguages_ = n;
	emit maxTargetLanguagesChanged(n);
}

void Account::resetMaxTargetLanguages()
{
	setMaxTargetLanguages(0);
}
