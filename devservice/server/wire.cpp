// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/wire.h"

#include <QJsonDocument>
#include <QWebSocket>

#include "common/json_read.h"
#include "common/service_log.h"

namespace Wire {

// Sends a message as one WebSocket text message of compact JSON; the debug log gets only its type,
// not its contents.
void sendJson(QWebSocket *socket, const QJsonObject &message)
{
	const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
	ServiceLog::debug("sent %s", JsonRead::stringOr(message, QStringLiteral("type")).toUtf8().constData());
	socket->sendTextMessage(QString::fromUtf8(text));
}

}
