// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include "devservice_process.h"

// The development service playing a scenario file written for the test.
class ScenarioService {
public:
	// How long the service may take to start listening.
	static constexpr int kStartMs = 30000;

	// openFileLimit: the service's limit on open files, 0 for the system's.
	explicit ScenarioService(const QJsonObject &scenario, const QStringList &extraArguments = {},
				 int openFileLimit = 0);

	QTemporaryDir dir;
	DevServiceProcess service;
	bool started = false;
};
