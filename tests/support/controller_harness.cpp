// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/controller_harness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "support/tone_source.h"

namespace {

// Runs a whole controller against an in-process endpoint and takes it to an authenticated session.
// The environment names the endpoint before the controller is initialised; a started session then
// shows up as an "auth" text at the server, and the accepting answer comes back as the
// controller's state signal. Tone sources made for a test are held here, so that they can be taken
// out of the host before the controller shuts down.
constexpr int kWaitMs = 5000;

}

const QString ControllerHarness::kApiKey = QStringLiteral("pk_live_93be1d0c55aa");

ControllerHarness::ControllerHarness()
{
	if (!server.listen())
		qFatal("ControllerHarness: cannot listen on 127.0.0.1");
	qputenv("PARLANTA_SERVER_URL", server.url().toEncoded());
	parts.initialize();
}

ControllerHarness::~ControllerHarness()
{
	// The capture first: a playing source must not call into a controller that is gone.
	if (parts.sources())
		parts.sources()->detachAudioCapture();
	removeSources();
	parts.shutdown();
}

int ControllerHarness::authCount() const
{
	int count = 0;
	for (const QString &text : server.texts()) {
		const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
		count += message.value(QLatin1String("type")) == QLatin1String("auth") ? 1 : 0;
	}
	return count;
}

bool ControllerHarness::waitForAuth()
{
	// Only an "auth" beyond those already taken ends the wait, so a second call cannot succeed on
	// the first session's message.
	if (!QTest::qWaitFor([this] { return authCount() > authsTaken; }, kWaitMs))
		return false;
	++authsTaken;
	return true;
}

bool ControllerHarness::acceptAuth()
{
	// Waits for the controller's own report: the client's state changes first and
	// reaches the controller through a queued signal only afterwards.
	QSignalSpy states(&parts.session(), &ParlantaPlugin::wsStateChanged);
	server.sendJson(R"({"type":"auth_ok","maxTargetLanguages":3})");
	return QTest::qWaitFor(
		[&states] {
			// Looks through every recorded change, not just the last, so Connected still counts
			// when another state follows it before the check.
			for (const QList<QVariant> &arguments : states) {
				if (arguments.at(0).value<WsState>() == WsState::Connected)
					return true;
			}
			return false;
		},
		kWaitMs);
}

bool ControllerHarness::startAuthenticated()
{
	parts.account().setApiKey(kApiKey);
	parts.session().startSession();
	return waitForAuth() && acceptAuth();
}

obs_source_t *ControllerHarness::addTone(const char *name, double frequency, bool playing)
{
	OBSDataAutoRelease settings = obs_data_create();
	obs_data_set_double(settings, "frequency", frequency);
	obs_data_set_bool(settings, "playing", playing);
	// The list takes over the reference that creation returned. The caller gets a plain pointer
	// and must not release it.
	sources.emplace_back(obs_source_create(ToneSource::kTypeId, name, settings, nullptr));
	return sources.back();
}

void ControllerHarness::removeSource(obs_source_t *source)
{
	for (auto it = sources.begin(); it != sources.end(); ++it) {
		if (*it == source) {
			// Removal comes before the erase, which drops the harness's reference and may destroy
			// the source. A pointer not in the list is left alone.
			obs_source_remove(source);
			sources.erase(it);
			return;
		}
	}
}

void ControllerHarness::removeSources()
{
	for (OBSSourceAutoRelease &source : sources)
		obs_source_remove(source);
	sources.clear();
}
