// SPDX-License-Identifier: GPL-2.0-or-later
// The caption painting thread that all caption sources share: a source asked
// for many times paints once, and a source that goes is neither painted for
// afterwards nor destroyed under a paint in progress.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QtTest>

#include "captions/caption_paint_worker.h"

namespace {

constexpr int kWaitMs = 5000;

// A client whose paint can be held until the test lets it end.
class HeldClient : public CaptionPaintWorker::Client {
public:
	void paintLatest(CaptionPainter &) override
	{
		std::unique_lock<std::mutex> guard(mutex);
		started = true;
		changed.notify_all();
		changed.wait(guard, [this] { return !held; });
		++paints;
	}

	void hold()
	{
		const std::lock_guard<std::mutex> guard(mutex);
		held = true;
	}

	void release()
	{
		{
			const std::lock_guard<std::mutex> guard(mutex);
			held = false;
		}
		changed.notify_all();
	}

	bool waitStarted()
	{
		std::unique_lock<std::mutex> guard(mutex);
		return changed.wait_for(guard, std::chrono::milliseconds(kWaitMs), [this] { return started; });
	}

	std::atomic<int> paints{0};

private:
	std::mutex mutex;
	std::condition_variable changed;
	bool held = false;
	bool started = false;
};

}

class TestCaptionPaintWorker : public QObject {
	Q_OBJECT

private slots:
	void sourcesShareOneRunningWorker();
	void clientAskedAgainBeforeItsPaintPaintsOnce();
	void forgottenClientWaitingIsNotPainted();
	void forgetWaitsForThePaintInProgress();
};

void TestCaptionPaintWorker::sourcesShareOneRunningWorker()
{
	const std::shared_ptr<CaptionPaintWorker> first = CaptionPaintWorker::acquire();
	const std::shared_ptr<CaptionPaintWorker> second = CaptionPaintWorker::acquire();
	QCOMPARE(first.get(), second.get());
}

void TestCaptionPaintWorker::clientAskedAgainBeforeItsPaintPaintsOnce()
{
	CaptionPaintWorker worker;
	HeldClient busy;
	HeldClient asked;
	busy.hold();
	worker.schedule(&busy);
	QVERIFY(busy.waitStarted());

	for (int i = 0; i < 3; ++i)
		worker.schedule(&asked);
	busy.release();

	QTRY_COMPARE_WITH_TIMEOUT(asked.paints.load(), 1, kWaitMs);
	worker.forget(&asked);
	worker.forget(&busy);
	QCOMPARE(asked.paints.load(), 1);
}

void TestCaptionPaintWorker::forgottenClientWaitingIsNotPainted()
{
	HeldClient busy;
	HeldClient gone;
	{
		CaptionPaintWorker worker;
		busy.hold();
		worker.schedule(&busy);
		QVERIFY(busy.waitStarted());
		worker.schedule(&gone);

		worker.forget(&gone);
		busy.release();
		worker.forget(&busy);
	}
	QCOMPARE(busy.paints.load(), 1);
	QCOMPARE(gone.paints.load(), 0);
}

void TestCaptionPaintWorker::forgetWaitsForThePaintInProgress()
{
	CaptionPaintWorker worker;
	HeldClient client;
	client.hold();
	worker.schedule(&client);
	QVERIFY(client.waitStarted());

	std::atomic<int> paintsWhenForgotten{-1};
	std::thread forgetting([&] {
		worker.forget(&client);
		paintsWhenForgotten = client.paints.load();
	});
	// The paint is still held: forget has not returned.
	QCOMPARE(paintsWhenForgotten.load(), -1);
	client.release();
	forgetting.join();

	QCOMPARE(paintsWhenForgotten.load(), 1);
}

QTEST_GUILESS_MAIN(TestCaptionPaintWorker)
#include "tst_caption_paint_worker.moc"
