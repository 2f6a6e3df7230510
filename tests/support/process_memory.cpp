// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/process_memory.h"

#include <QByteArray>
#include <QFile>

namespace {

// A "Name:   N kB" line of /proc/self/status, in bytes.
qint64 statusBytes(const QByteArray &field)
{
	QFile status(QStringLiteral("/proc/self/status"));
	if (!status.open(QIODevice::ReadOnly))
		return -1;
	for (const QByteArray &line : status.readAll().split('\n')) {
		// For "VmRSS:   5120 kB" the name is cut off, the rest trimmed to "5120 kB" and split at
		// the space: 5120 * 1024 gives 5242880 bytes. No matching line gives -1.
		if (line.startsWith(field))
			return line.mid(field.size()).trimmed().split(' ').first().toLongLong() * 1024;
	}
	return -1;
}

}

namespace ProcessMemory {

qint64 residentBytes()
{
	return statusBytes("VmRSS:");
}

qint64 peakResidentBytes()
{
	return statusBytes("VmHWM:");
}

}
