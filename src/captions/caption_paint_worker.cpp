// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/caption_paint_worker.h"

#include <algorithm>

#include <pthread.h>

namespace {

// As the host's tools show it (at most 15 characters).
constexpr const char *kThreadName = "PA-Captions";

}

std::shared_ptr<CaptionPaintWorker> CaptionPaintWorker::acquire()
{
	static std::mutex lock;
	// Holds no worker alive: once the last holder lets go, the thread ends, and the next call
	// starts a new one.
	static std::weak_ptr<CaptionPaintWorker> running;
	const std::lock_guard<std::mutex> guard(lock);
	std::shared_ptr<CaptionPaintWorker> worker = running.lock();
	if (!worker) {
		worker = std::make_shared<CaptionPaintWorker>();
		running = worker;
	}
	return worker;
}

// The thread is the last member declared, so the mutex, queue and painter exist before run()
// touches them.
CaptionPaintWorker::CaptionPaintWorker() : thread([this] { run(); }) {}

CaptionPaintWorker::~CaptionPaintWorker()
{
	{
		const std::lock_guard<std::mutex> guard(mutex);
		stopping = true;
	}
	wake.notify_one();
	thread.join();
}

void CaptionPaintWorker::schedule(Client *client)
{
	{
		const std::lock_guard<std::mutex> guard(mutex);
		// A client being painted has already left the queue, so a request made during its paint
		// queues one more.
		if (std::find(waiting.begin(), waiting.end(), client) != waiting.end())
			return;
		waiting.push_back(client);
	}
	wake.notify_one();
}

void CaptionPaintWorker::forget(Client *client)
{
	std::unique_lock<std::mutex> guard(mutex);
	waiting.erase(std::remove(waiting.begin(), waiting.end(), client), waiting.end());
	// Must not run inside the client's own paintLatest, since only that call's return ends this
	// wait.
	painted.wait(guard, [&] { return painting != client; });
}

void CaptionPaintWorker::run()
{
	pthread_setname_np(pthread_self(), kThreadName);
	std::unique_lock<std::mutex> guard(mutex);
	for (;;) {
		wake.wait(guard, [this] { return stopping || !waiting.empty(); });
		// Checked before the queue, so clients still waiting at shutdown are dropped unpainted.
		if (stopping)
			return;
		Client *client = waiting.front();
		waiting.pop_front();
		painting = client;
		// Unlocked for the paint, so schedule() never waits for one; `painting` is already set for
		// forget() to see.
		guard.unlock();
		client->paintLatest(painter);
		guard.lock();
		painting = nullptr;
		painted.notify_all();
	}
}
