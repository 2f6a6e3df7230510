// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonArray>
#include <QString>
#include <QStringList>

#include "session/ws_client.h"
#include "support/test_ws_server.h"

// A session client on the test's thread, talking to an in-process endpoint
// on 127.0.0.1 as it would to the service.
class ClientHarness {
public:
	static const QString kApiKey;

	explicit ClientHarness(TestWsServer::Mode mode = TestWsServer::Mode::Plain);

	// Starts a session with the test key against the in-process endpoint.
	void connect(const QJsonArray &targets = QJsonArray(),
		     const QString &captionMode = QStringLiteral("translated"));
	// Waits for the next "auth" message that no earlier call has taken.
	bool waitForAuth();
	// "auth" messages the endpoint has received so far.
	int authCount() const;
	// connect(), waitForAuth(), then answers "auth_ok" and waits for Connected.
	bool authenticate(const QJsonArray &targets = QJsonArray());
	// Target languages with these codes, dubbed and captioned.
	static QJsonArray targetsOf(const QStringList &codes);
	// Answers "auth_ok" on the open connection and waits for Connected.
	bool acceptAuth();

	TestWsServer server;
	WSClient client{nullptr};

private:
	int authsTaken = 0;
};
