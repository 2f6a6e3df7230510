// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/uplink_wake.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include "session/client_log.h"

UplinkWake::UplinkWake(QObject *parent)
	: QObject(parent), eventFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
	  notifier(new QSocketNotifier(QSocketNotifier::Read, this))
{
	if (eventFd < 0) {
		kClientLog.error("no eventfd for the uplink (%s): no audio will be sent", std::strerror(errno));
		return;
	}
	// Given its descriptor this way the notifier starts disabled.
	notifier->setSocket(eventFd);
	connect(notifier, &QSocketNotifier::activated, this, &UplinkWake::onActivated);
}

UplinkWake::~UplinkWake()
{
	// The notifier lets go of the descriptor before it is closed.
	delete notifier;
	if (eventFd >= 0)
		close(eventFd);
}

void UplinkWake::raise()
{
	if (eventFd < 0 || raised.exchange(true, std::memory_order_acq_rel))
		return;
	const uint64_t one = 1;
	// Cannot fail short of the counter's overflow, which one write per wake never nears.
	[[maybe_unused]] const ssize_t written = write(eventFd, &one, sizeof(one));
}

void UplinkWake::setEnabled(bool enabled)
{
	if (eventFd >= 0)
		notifier->setEnabled(enabled);
}

void UplinkWake::onActivated()
{
	uint64_t count = 0;
	[[maybe_unused]] const ssize_t taken = read(eventFd, &count, sizeof(count));
	// Cleared before the slots look, so that a raise from here on writes
	// again; the exchange takes in what the raising thread stored.
	raised.exchange(false, std::memory_order_acq_rel);
	emit woken();
}
