// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>

#include <QObject>

class QSocketNotifier;

// Wakes the thread this object lives on from the host's audio thread, which
// must neither lock nor allocate: raise() writes an eventfd that a socket
// notifier watches here. A raise while the last one is not yet taken writes
// nothing, so a burst of blocks costs one system call and one wake-up.
class UplinkWake : public QObject {
	Q_OBJECT

public:
	explicit UplinkWake(QObject *parent);
	~UplinkWake() override;

	// Whether the eventfd could be made; without it nothing ever wakes.
	bool isValid() const { return eventFd >= 0; }

	// Any thread; real-time safe. Whatever the raising thread stored before
	// the call is visible to the slots of woken().
	void raise();
	// This object's thread: while disabled a raise is kept and wakes on enabling.
	void setEnabled(bool enabled);

signals:
	// On this object's thread, once for any number of raises since the last.
	void woken();

private:
	void onActivated();

	int eventFd = -1;
	std::atomic<bool> raised{false};
	QSocketNotifier *notifier = nullptr;
};
