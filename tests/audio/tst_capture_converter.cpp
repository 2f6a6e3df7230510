// SPDX-License-Identifier: GPL-2.0-or-later
// The capture's converter: downmix, 3:1 box-filter decimation with samples
// carried across blocks, and symmetric conversion to 16 bits.
#include <cmath>
#include <limits>
#include <vector>

#include <QtTest>

#include "audio/capture_converter.h"

namespace {

// What the caller keeps between calls of convert: the samples left over from the last group of
// three, and how many there are. A fresh one starts a new stream, so the tests do not depend on
// each other.
struct Carry {
	float samples[CaptureConverter::kMaxCarry] = {0.0f, 0.0f};
	int32_t count = 0;
};

// Both planes must be equally long, as only the left one's length is passed on. The carry is
// updated in place, ready for the next block.
size_t convertBlock(const std::vector<float> &left, const std::vector<float> &right, Carry &carry,
		    std::vector<int16_t> &out)
{
	// convert writes through a bare pointer, so the room has to be there before the call; the
	// unused tail is cut off afterwards.
	out.assign(CaptureConverter::kMaxOutput, 0);
	const size_t count = CaptureConverter::convert(left.data(), right.data(), static_cast<uint32_t>(left.size()),
						       carry.samples, carry.count, out.data());
	out.resize(count);
	return count;
}

// Unequal samples show which three were averaged, where a constant block gives the same mean
// however it is grouped.
std::vector<float> ramp(size_t frames, float first, float step)
{
	std::vector<float> samples(frames);
	for (size_t i = 0; i < frames; ++i)
		samples[i] = first + step * static_cast<float>(i);
	return samples;
}

}

class TestCaptureConverter : public QObject {
	Q_OBJECT

private slots:
	void blocksOf1024FramesCarryAcrossBoundaries();
	// Qt Test calls the _data slot first, then runs the test of the same name once for each row.
	void longBlockIsCutAt8192Frames_data();
	void longBlockIsCutAt8192Frames();
	void conversionToSixteenBits_data();
	void conversionToSixteenBits();
	void downmixAveragesTheTwoPlanes();
	void onePlaneBlockIsItsOwnDownmix();
	void boxFilterGroupsRunOnAcrossBlocks();
};

void TestCaptureConverter::blocksOf1024FramesCarryAcrossBoundaries()
{
	Carry carry;
	std::vector<int16_t> out;
	const std::vector<float> left(1024, 0.25f), right(1024, 0.25f);
	// 1024 = 3 x 341 + 1; with that one carried, 1025 = 3 x 341 + 2; with two, 1026 = 3 x 342. So
	// 3072 frames give 1024 samples and none is lost.
	const size_t counts[] = {341, 341, 342};
	const int32_t carries[] = {1, 2, 0};
	for (int block = 0; block < 3; ++block) {
		QCOMPARE(convertBlock(left, right, carry, out), counts[block]);
		QCOMPARE(carry.count, carries[block]);
		for (int16_t sample : out)
			QCOMPARE(sample, int16_t(8191)); // 0.25 x 32767, truncated
	}
}

void TestCaptureConverter::longBlockIsCutAt8192Frames_data()
{
	QTest::addColumn<int>("carried");
	QTest::addColumn<int>("samples");
	QTest::addColumn<int>("carryAfter");

	// The cut applies to the block's own frames, and the carry comes on top: 8192 = 3 x 2730 + 2,
	// 8193 = 3 x 2731, 8194 = 3 x 2731 + 1.
	QTest::newRow("no carry") << 0 << 2730 << 2;
	QTest::newRow("one carried") << 1 << 2731 << 0;
	QTest::newRow("two carried") << 2 << 2731 << 1;
}

void TestCaptureConverter::longBlockIsCutAt8192Frames()
{
	QFETCH(int, carried);
	QFETCH(int, samples);
	QFETCH(int, carryAfter);
	Carry carry;
	// The same value as the frames that are read, so every output sample must be 0.5 x 32767 =
	// 16383.5, truncated to 16383.
	carry.samples[0] = carry.samples[1] = 0.5f;
	carry.count = carried;
	std::vector<int16_t> out;
	// Frames beyond 8192 are marked: had any been read, an output sample would show it.
	std::vector<float> block(10000, 0.5f);
	std::fill(block.begin() + CaptureConverter::kMaxFrames, block.end(), -0.9f);
	QCOMPARE(convertBlock(block, block, carry, out), size_t(samples));
	QCOMPARE(carry.count, carryAfter);
	for (int16_t sample : out)
		QCOMPARE(sample, int16_t(16383));
	for (int i = 0; i < carryAfter; ++i)
		QCOMPARE(carry.samples[i], 0.5f);
}

void TestCaptureConverter::conversionToSixteenBits_data()
{
	QTest::addColumn<float>("value");
	QTest::addColumn<int>("pcm");

	QTest::newRow("full scale") << 1.0f << 32767;
	QTest::newRow("above full scale") << 1.5f << 32767;
	QTest::newRow("infinity") << std::numeric_limits<float>::infinity() << 32767;
	// Converting NaN to an integer is undefined in C++, so it needs a result of its own: full
	// scale.
	QTest::newRow("NaN") << std::numeric_limits<float>::quiet_NaN() << 32767;
	// The scale is 32767 on both sides, so -32768 is not reached even by values below -1.
	QTest::newRow("negative full scale") << -1.0f << -32767;
	QTest::newRow("below negative full scale") << -3.0f << -32767;
	QTest::newRow("negative infinity") << -std::numeric_limits<float>::infinity() << -32767;
	QTest::newRow("half") << 0.5f << 16383;
	// -16383.5 becomes -16383; rounding down would give -16384.
	QTest::newRow("negative half, toward zero") << -0.5f << -16383;
	// 0.99999 x 32767 is about 32766.67, which rounding to nearest would turn into full scale.
	QTest::newRow("just below full scale") << 0.99999f << 32766;
	QTest::newRow("silence") << 0.0f << 0;
	QTest::newRow("below one step") << 0.00002f << 0;
}

void TestCaptureConverter::conversionToSixteenBits()
{
	QFETCH(float, value);
	QFETCH(int, pcm);
	QCOMPARE(int(CaptureConverter::toPcm16(value)), pcm);

	// The same through a whole block of three equal samples.
	Carry carry;
	std::vector<int16_t> out;
	const std::vector<float> block(3, value);
	QCOMPARE(convertBlock(block, block, carry, out), size_t(1));
	QCOMPARE(int(out.front()), pcm);
}

void TestCaptureConverter::downmixAveragesTheTwoPlanes()
{
	Carry carry;
	std::vector<int16_t> out;
	QCOMPARE(convertBlock(std::vector<float>(3, 0.75f), std::vector<float>(3, -0.25f), carry, out), size_t(1));
	QCOMPARE(out.front(), int16_t(8191)); // (0.75 - 0.25) / 2 = 0.25
	// The call before used up its three frames, so the carry is empty again and this group holds
	// only the opposite planes, which cancel out.
	QCOMPARE(convertBlock(std::vector<float>(3, 1.0f), std::vector<float>(3, -1.0f), carry, out), size_t(1));
	QCOMPARE(out.front(), int16_t(0));
}

// Passing one buffer as both planes leaves it unchanged, since (x + x) / 2 is x.
void TestCaptureConverter::onePlaneBlockIsItsOwnDownmix()
{
	Carry carry;
	std::vector<int16_t> out;
	const std::vector<float> plane = ramp(6, 0.1f, 0.1f);
	QCOMPARE(convertBlock(plane, plane, carry, out), size_t(2));
	QCOMPARE(out[0], CaptureConverter::toPcm16((plane[0] + plane[1] + plane[2]) / 3.0f));
	QCOMPARE(out[1], CaptureConverter::toPcm16((plane[3] + plane[4] + plane[5]) / 3.0f));
}

void TestCaptureConverter::boxFilterGroupsRunOnAcrossBlocks()
{
	Carry carry;
	std::vector<int16_t> out;
	// The first block gives one group and leaves 0.4 over, which must lead the next group with 0.5
	// and 0.6. If grouping restarted at each block, the second would give no sample at all.
	const std::vector<float> first{0.1f, 0.2f, 0.3f, 0.4f};
	const std::vector<float> second{0.5f, 0.6f};
	QCOMPARE(convertBlock(first, first, carry, out), size_t(1));
	QCOMPARE(out[0], CaptureConverter::toPcm16((0.1f + 0.2f + 0.3f) / 3.0f));
	QCOMPARE(carry.count, 1);
	QCOMPARE(convertBlock(second, second, carry, out), size_t(1));
	QCOMPARE(out[0], CaptureConverter::toPcm16((0.4f + 0.5f + 0.6f) / 3.0f));
	QCOMPARE(carry.count, 0);
}

// The converter is plain arithmetic, so the test runs without a GUI application or a display.
QTEST_GUILESS_MAIN(TestCaptureConverter)
#include "tst_capture_converter.moc"
