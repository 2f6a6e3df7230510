// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

#include <QObject>
#include <QString>

#include "core/api_key_store.h"

class Settings;

// The user's account as the plug-in knows it: the API key in memory, its
// entry in the credential store, and the account's limit on target languages.
// The dock binds to it as it binds to the settings; the controller reads the
// key when a session starts. Lives on the user-interface thread.
class Account : public QObject {
	Q_OBJECT

public:
	// The settings hold the key of an older file until the store has taken it.
	explicit Account(Settings &settings, QObject *parent = nullptr);

	// Starts reading the key from the credential store, and moves a key that
	// the settings' file still holds into the store. Runs after the file is read.
	void load();

	// The dock sets the key after a sign-in or a pasted key, and clears it on sign-out.
	QString apiKey() const { return apiKey_; }
	void setApiKey(const QString &key);
	// The key's entry in the credential store, for the dock to follow a denial and retry it.
	ApiKeyStore *keyStore() { return &store; }

	// 0 until a session or a sign-in has told the limit.
	int maxTargetLanguages() const { return maxTargetLanguages_; }
	void setMaxTargetLanguages(int n);
	void resetMaxTargetLanguages();

signals:
	// The key read from the credential store after start-up replaced the one in memory.
	void apiKeyLoaded();
	void maxTargetLanguagesChanged(int maxLangs);

private:
	void onStoredKeyRead(const QString &key);

	Settings &settings_;
	ApiKeyStore store;
	QString apiKey_;
	bool keyChangedByUser = false;
	int32_t maxTargetLanguages_ = 0;
};
