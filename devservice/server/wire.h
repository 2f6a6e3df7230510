// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QJsonObject>

class QWebSocket;

// Sending on the session connection, the way the plug-in reads it.
namespace Wire {

// One JSON object per text message, compact.
void sendJson(QWebSocket *socket, const QJsonObject &message);

}
