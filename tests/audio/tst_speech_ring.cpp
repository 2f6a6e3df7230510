// SPDX-License-Identifier: GPL-2.0-or-later
// The speech ring against a plain queue: samples come out in the order they
// went in, through wrap-arounds, growth while wrapped, drops and the bound,
// and storage is made only when the queued speech needs it.
#include <deque>
#include <vector>

#include <QtTest>

#include "audio/speech_ring.h"

namespace {

constexpr size_t kBound = 200000;

// One step of a scenario: drop `drop` samples, push `push`, then pop `pop`.
struct Step {
	size_t push;
	size_t drop;
	size_t pop;
};

class Model {
public:
	void push(size_t count)
	{
		std::vector<int16_t> samples(count);
		for (int16_t &sample : samples)
			sample = int16_t(next++ % 30011 - 15000);
		std::vector<int16_t> storage = ring.makeStorage(ring.size() + count);
		if (!storage.empty())
			ring.adopt(std::move(storage));
		QVERIFY(ring.capacity() >= ring.size() + count);
		ring.push(samples.data(), count);
		expected.insert(expected.end(), samples.begin(), samples.end());
	}

	void drop(size_t count)
	{
		ring.drop(count);
		expected.erase(expected.begin(), expected.begin() + long(count));
	}

	void popAndCompare(size_t count)
	{
		std::vector<float> out(count);
		ring.popScaled(out.data(), count, 0.5f);
		for (size_t i = 0; i < count; ++i) {
			QCOMPARE(out[i], float(expected.front()) * 0.5f);
			expected.pop_front();
		}
	}

	SpeechRing ring{kBound};
	std::deque<int16_t> expected;
	long next = 0;
};

}

Q_DECLARE_METATYPE(std::vector<Step>)

class TestSpeechRing : public QObject {
	Q_OBJECT

private slots:
	void keepsOrderThroughWrapAndGrowth_data();
	void keepsOrderThroughWrapAndGrowth();
	void storageIsMadeOnlyWhenNeeded();
};

void TestSpeechRing::keepsOrderThroughWrapAndGrowth_data()
{
	QTest::addColumn<std::vector<Step>>("steps");
	QTest::newRow("in and out") << std::vector<Step>{{1000, 0, 400}, {0, 0, 600}};
	// 40000 of the first 48000 taken, 30000 more wrap round; the next push grows the wrapped ring.
	QTest::newRow("grows while wrapped")
		<< std::vector<Step>{{48000, 0, 40000}, {30000, 0, 0}, {60000, 0, 1024}, {0, 0, 96976}};
	QTest::newRow("drop across the end") << std::vector<Step>{{48000, 0, 47000}, {20000, 0, 0}, {0, 5000, 16000}};
	QTest::newRow("many small blocks") << std::vector<Step>{{4800, 0, 1024}, {4800, 0, 1024},   {4800, 1000, 1024},
								{4800, 0, 8000}, {50000, 0, 20000}, {0, 0, 29000}};
	QTest::newRow("up to the bound") << std::vector<Step>{{150000, 0, 100000}, {150000, 0, 199000}, {0, 0, 1000}};
}

void TestSpeechRing::keepsOrderThroughWrapAndGrowth()
{
	QFETCH(std::vector<Step>, steps);
	Model model;
	for (const Step &step : steps) {
		model.drop(step.drop);
		model.push(step.push);
		model.popAndCompare(step.pop);
		QCOMPARE(model.ring.size(), model.expected.size());
		QVERIFY(model.ring.capacity() <= kBound);
	}
}

void TestSpeechRing::storageIsMadeOnlyWhenNeeded()
{
	SpeechRing ring(kBound);
	QCOMPARE(ring.capacity(), size_t(0));
	// The first storage has room for a second of speech, more when asked for.
	QCOMPARE(ring.makeStorage(100).size(), size_t(48000));
	QCOMPARE(ring.makeStorage(70000).size(), size_t(70000));
	ring.adopt(ring.makeStorage(100));
	QVERIFY(ring.makeStorage(48000).empty());
	// Growth at least doubles, and stops at the bound.
	QCOMPARE(ring.makeStorage(48001).size(), size_t(96000));
	QCOMPARE(ring.makeStorage(kBound + 5).size(), kBound);
	ring.adopt(ring.makeStorage(kBound));
	QVERIFY(ring.makeStorage(kBound + 5).empty());
}

QTEST_APPLESS_MAIN(TestSpeechRing)
#include "tst_speech_ring.moc"
