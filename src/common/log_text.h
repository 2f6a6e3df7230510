// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

// Text that came from outside (a browser's request, a service's reply) as it
// may appear inside one log line: control characters and line separators are
// written as escapes, so that a CR or LF in it cannot end the line and forge
// the next one.
namespace LogText {

QByteArray printable(const QString &text);

}
