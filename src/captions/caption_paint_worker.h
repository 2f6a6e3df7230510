// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "captions/caption_painter.h"

// The one thread "PA-Captions" on which every caption source paints, so that
// laying out and painting a caption never holds up the host's video thread.
// One thread and one painter for all sources: Qt keeps its font caches per
// thread, the painter keeps its images and buffers of the area's size, and
// captions of several languages change a few times a second at most. It runs
// while any source holds it.
class CaptionPaintWorker {
public:
	// What the worker paints for: a source with a caption waiting.
	class Client {
	public:
		// On the worker's thread: paints the latest caption asked for with
		// the worker's painter, whose image is overwritten by the next.
		virtual void paintLatest(CaptionPainter &painter) = 0;

	protected:
		~Client() = default;
	};

	// The running worker, started for the first holder.
	static std::shared_ptr<CaptionPaintWorker> acquire();

	CaptionPaintWorker();
	~CaptionPaintWorker(); // lets the paint in progress end and joins the thread
	CaptionPaintWorker(const CaptionPaintWorker &) = delete;
	CaptionPaintWorker &operator=(const CaptionPaintWorker &) = delete;

	// From any thread: the client paints soon, once however often it is
	// asked before it does.
	void schedule(Client *client);
	// After it returns the client is neither waiting nor being painted for.
	void forget(Client *client);

private:
	void run();

	std::mutex mutex;
	std::condition_variable wake;
	std::condition_variable painted;
	std::deque<Client *> waiting; // under mutex
	Client *painting = nullptr;   // under mutex
	bool stopping = false;        // under mutex
	CaptionPainter painter;       // the worker's thread only
	std::thread thread;
};
