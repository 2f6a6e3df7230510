// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/frozen_store.h"

#include <csignal>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

// The bus knows which process owns the service's name. Without an owner pid stays 0 and no signal
// is sent; kill() with 0 would stop the test's own process group.
FrozenStore::FrozenStore()
{
	pid = QDBusConnection::sessionBus().interface()->servicePid("org.freedesktop.secrets").value();
	if (pid > 0)
		kill(pid, SIGSTOP);
}

FrozenStore::~FrozenStore()
{
	if (pid > 0)
		kill(pid, SIGCONT);
}
