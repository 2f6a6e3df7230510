// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/client_harness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// Walks a session client through its sign-in against an endpoint in the same process. A test
// connects, waits until one more "auth" text is among those the endpoint has kept, then has it
// accepted and waits for the client to change state.
constexpr int kWaitMs = 5000;

}

const QString ClientHarness::kApiKey = QStringLiteral("pk_test_4f9a2c71e0b3");

ClientHarness::ClientHarness(TestWsServer::Mode mode) : server(mode)
{
	qRegisterMetaType<WsState>("WsState");
	if (!server.listen())
		qFatal("ClientHarness: cannot listen on 127.0.0.1");
}

void ClientHarness::connect(const QJsonArray &targets, const QString &captionMode)
{
	client.connectToServer(kApiKey, server.url().toString(), QStringLiteral("en"), targets, captionMode);
}

int ClientHarness::authCount() const
{
	int count = 0;
	for (const QString &text : server.texts())
		count += QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("type")) ==
					 QLatin1String("auth")
				 ? 1
				 : 0;
	return count;
}

bool ClientHarness::waitForAuth()
{
	// Counts against what earlier calls took, not against zero: with one taken, a count of 1 keeps
	// waiting and 2 succeeds, so a reconnect must bring an "auth" of its own.
	if (!QTest::qWaitFor([this] { return authCount() > authsTaken; }, kWaitMs))
		return false;
	++authsTaken;
	return true;
}

bool ClientHarness::acceptAuth()
{
	server.sendJson(R"({"type":"auth_ok","maxTargetLanguages":3})");
	// The wait runs the event loop, which client and test share, so the answer can arrive
	// meanwhile.
	return QTest::qWaitFor([this] { return client.currentState() == WsState::Connected; }, kWaitMs);
}

QJsonArray ClientHarness::targetsOf(const QStringList &codes)
{
	QJsonArray targets;
	for (const QString &code : codes)
		targets.append(QJsonObject{{QStringLiteral("code"), code},
					   {QStringLiteral("dubbing"), true},
					   {QStringLiteral("captions"), true}});
	return targets;
}

bool ClientHarness::authenticate(const QJsonArray &targets)
{
	connect(targets);
	return waitForAuth() && acceptAuth();
}
