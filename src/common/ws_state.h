// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMetaType>

// The session client's connection state. The numbers are part of the
// interface: the dock maps them to its status texts.
enum class WsState : int {
	Disconnected = 0,
	Connecting = 1,
	Authenticating = 2,
	Connected = 3,
	Reconnecting = 4,
	Disconnecting = 5,
};

Q_DECLARE_METATYPE(WsState)
