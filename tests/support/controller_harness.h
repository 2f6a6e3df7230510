// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <vector>

#include <obs.hpp>

#include "plugin_parts.h"
#include "support/test_ws_server.h"

// A real controller, initialised as the host would, whose session endpoint
// is an in-process server on 127.0.0.1. Needs headless libobs started.
class ControllerHarness {
public:
	static const QString kApiKey;

	ControllerHarness();
	~ControllerHarness();

	// Sets the key, starts a session and answers its "auth" with "auth_ok".
	bool startAuthenticated();
	// Waits for the next "auth" message that no earlier call has taken.
	bool waitForAuth();
	bool acceptAuth();

	// A test tone source known to the host by name; released by the harness.
	obs_source_t *addTone(const char *name, double frequency, bool playing = true);
	// Removes the source from the host and drops the harness's reference.
	void removeSource(obs_source_t *source);
	void removeSources();

	TestWsServer server;
	PluginParts parts;

private:
	int authCount() const;
	int authsTaken = 0;
	std::vector<OBSSourceAutoRelease> sources;
};
