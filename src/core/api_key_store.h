// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

#include "core/credential_store.h"

// The API key as the controller keeps it in the credential store: the entry as
// last confirmed, so that an unchanged key is never written again, and a key
// that an older settings file still holds, which stays in that file until the
// store has confirmed it. Runs on the user-interface thread.
class ApiKeyStore : public QObject {
	Q_OBJECT

public:
	explicit ApiKeyStore(QObject *parent = nullptr);

	// The store's key, empty when it holds none or cannot be reached.
	QString load();
	// Writes the key, or removes the entry for an empty key, when it differs from the confirmed entry.
	void save(const QString &key);

	void adoptLegacyKey(const QString &key) { legacyKey_ = key; }
	// The older file's key while it still has to be carried in the file.
	QString legacyKey() const { return legacyKey_; }

private:
	void warnIfUnavailable();

	CredentialStore store;
	QString confirmedKey;
	bool confirmedKnown = false;
	bool warned = false;
	QString legacyKey_;
};
