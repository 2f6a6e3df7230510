// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "core/credential_store.h"

// The API key as the controller keeps it in the credential store. It holds the
// entry as last confirmed, so that an unchanged key is never written again, the
// key that should be there, and a key that an older settings file still holds,
// which stays in that file until the store has confirmed it.
//
// Nothing here waits: calls go to the store one at a time and their answers
// come back through the event loop. A store that fails is reported once; the
// work left (reading the entry, writing a changed key) is tried again at the
// next change or after a while, and the store's return is logged. A store that
// is only slow (a keyring still unlocking at login) is no failure: it is
// reported only once it has stayed silent for kUnavailableAfterMs. A store
// that refused access (its unlock prompt dismissed) is not asked again, which
// would bring the prompt back, until the user asks for it with retry().
// Runs on the user-interface thread.
class ApiKeyStore : public QObject {
	Q_OBJECT

public:
	// A store silent for this long is reported unavailable.
	static constexpr int kUnavailableAfterMs = 15000;

	explicit ApiKeyStore(QObject *parent = nullptr);

	// Starts reading the entry; keyRead() reports it.
	void load();
	// The key that should be in the store; an empty key removes the entry.
	void save(const QString &key);

	void adoptLegacyKey(const QString &key) { legacyKey_ = key; }
	// An older file's key while it still has to be carried in the file.
	QString legacyKey() const { return legacyKey_; }
	void dropLegacyKey() { legacyKey_.clear(); }

	// After a denial, or while the store is unavailable: asks the store again
	// for the work left, now.
	void retry();
	bool isDenied() const { return health == Health::Denied; }
	bool isUnavailable() const { return health == Health::Unavailable; }
	// Whether the entry asked for by load() has not been read yet.
	bool readPending() const { return readRequested && !confirmedKnown; }

signals:
	// The store answered a read: its key, empty when it holds none.
	void keyRead(const QString &key);
	// The store failed or did not answer in time (isUnavailable() tells which
	// from only late); the key stays in memory meanwhile.
	void unavailable();
	// The store refused access; the key stays in memory, and the store is left alone until retry().
	void accessDenied();
	// The store now holds the older file's key, so the file need not carry it any more.
	void legacyKeyReleased();

private:
	// Answering: the last call was answered (or none was made). Late: a call
	// is out past its deadline. Unavailable and Denied as reported.
	enum class Health { Answering, Late, Unavailable, Denied };

	void pump();
	void readEntry();
	void writeEntry();
	void onAnswer(CredentialStore::Status status);
	void onReadAnswer(CredentialStore::Status status, const QString &key);
	void onWriteAnswer(CredentialStore::Status status, const QString &key);
	// Ends the call in flight unless the store is only late; true when it answered with the entry.
	bool settle(CredentialStore::Status status);
	void confirm(const QString &key);
	void reportUnavailable(const QString &reason);
	void onSilentTooLong();

	CredentialStore store;
	QTimer retryTimer;
	QTimer silenceTimer;
	QString confirmedKey;
	bool confirmedKnown = false;
	bool readRequested = false;
	QString wantedKey;
	bool wantedKnown = false;
	bool busy = false;
	Health health = Health::Answering;
	QString legacyKey_;
};
