// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/frame_guard.h"

namespace {

// Judges a client's byte stream piece by piece and keeps no payload bytes. feed first gathers the
// HTTP opening up to its blank line, then alternates between collecting a frame header and
// skipping the payload that header announced. The partial opening, the partial header and the
// payload still to skip survive between calls, so a chunk may end at any byte. Both limits start
// at 0, so setLimits must come before the first frame that carries a payload.
constexpr quint16 kProtocolError = 1002;
constexpr quint16 kPolicyViolated = 1008;
constexpr quint16 kTooBig = 1009;
constexpr int kOpcodeContinuation = 0x0;
constexpr int kOpcodeText = 0x1;
constexpr int kFirstControlOpcode = 0x8;
constexpr int kControlWindowMs = 1000;
constexpr const char *kOpeningEnd = "\r\n\r\n";

// The length of a frame header whose first two bytes are known.
qsizetype headerLength(unsigned char second)
{
	const int length = second & 0x7f;
	// Lengths 126 and 127 mean that the real length follows in 2 or 8 bytes. A second byte of 0xFE
	// gives 2 + 2 + 4 = 8, the last 4 being the mask.
	const qsizetype extended = length == 126 ? 2 : length == 127 ? 8 : 0;
	return 2 + extended + ((second & 0x80) ? 4 : 0);
}

}

void FrameGuard::setLimits(qint64 maxFrameBytes, qint64 maxMessageBytes)
{
	maxFrame = maxFrameBytes;
	maxMessage = maxMessageBytes;
}

FrameGuard::Verdict FrameGuard::fault(quint16 code, const char *reason)
{
	Verdict verdict;
	verdict.ok = false;
	verdict.closeCode = code;
	verdict.reason = reason;
	return verdict;
}

FrameGuard::Verdict FrameGuard::feed(const QByteArray &bytes)
{
	if (failed)
		return fault(kProtocolError, "stream already refused");
	qsizetype at = 0;
	Verdict verdict;
	if (!inFrames)
		verdict = readOpening(bytes, &at);
	while (verdict.ok && at < bytes.size()) {
		if (payloadLeft > 0) {
			const qint64 skipped = std::min<qint64>(payloadLeft, bytes.size() - at);
			payloadLeft -= skipped;
			at += skipped;
			continue;
		}
		verdict = readFrameHeader(&at, bytes);
	}
	failed = !verdict.ok;
	return verdict;
}

FrameGuard::Verdict FrameGuard::readOpening(const QByteArray &bytes, qsizetype *at)
{
	// Turns a position in the gathered opening into one in this chunk: with 100 bytes kept and the
	// blank line found at 120, the frames start at 120 + 4 - 100 = 24.
	const qsizetype before = opening.size();
	opening.append(bytes);
	const qsizetype end = opening.indexOf(kOpeningEnd);
	if (end < 0) {
		*at = bytes.size();
		if (opening.size() > kMaxOpeningBytes)
			return fault(0, "opening request too long");
		return Verdict();
	}
	if (end + 4 > kMaxOpeningBytes)
		return fault(0, "opening request too long");
	inFrames = true;
	*at = end + 4 - before;
	opening.clear();
	return Verdict();
}

FrameGuard::Verdict FrameGuard::readFrameHeader(qsizetype *at, const QByteArray &bytes)
{
	// The size test comes first because the length depends on the second byte.
	while (*at < bytes.size() && (header.size() < 2 || header.size() < headerLength(header.at(1)))) {
		header.append(bytes.at(*at));
		++*at;
	}
	if (header.size() < 2 || header.size() < headerLength(header.at(1)))
		return Verdict();
	const auto byte = [this](qsizetype i) { return static_cast<unsigned char>(header.at(i)); };
	if (!(byte(1) & 0x80))
		return fault(kProtocolError, "unmasked client frame");
	qint64 length = byte(1) & 0x7f;
	if (length >= 126) {
		const int extended = length == 126 ? 2 : 8;
		length = 0;
		// Big-endian; an 8-byte length with its top bit set turns negative and is refused below.
		for (int i = 0; i < extended; ++i)
			length = (length << 8) | byte(2 + i);
	}
	const int opcode = byte(0) & 0x0f;
	const bool final = byte(0) & 0x80;
	// Cleared only after the opcode and final bit are read, since byte() looks into it.
	header.clear();
	if (length < 0 || length > maxFrame)
		return fault(kTooBig, "frame too large");
	if (const Verdict verdict = judgeOpcode(opcode); !verdict.ok)
		return verdict;
	// Control frames may come between the frames of a message and are no part of it.
	if (opcode < kFirstControlOpcode) {
		messageBytes = (opcode == kOpcodeContinuation ? messageBytes : 0) + length;
		if (messageBytes > maxMessage)
			return fault(kTooBig, "message too large");
		if (final)
			messageBytes = 0;
	}
	payloadLeft = length;
	return Verdict();
}

FrameGuard::Verdict FrameGuard::judgeOpcode(int opcode)
{
	if (opcode >= kFirstControlOpcode) {
		// The window restarts only when a control frame arrives after it has run out; the eleventh
		// frame inside one window is a fault.
		if (controlWindow.elapsed() >= kControlWindowMs) {
			controlWindow.start();
			controlFrames = 0;
		}
		if (++controlFrames > kMaxControlFramesPerSecond)
			return fault(kPolicyViolated, "control frames too fast");
		return Verdict();
	}
	if (authenticated || opcode == kOpcodeContinuation)
		return Verdict();
	if (opcode != kOpcodeText)
		return fault(kPolicyViolated, "binary frame before auth");
	if (++messagesBeforeAuth > 1)
		return fault(kPolicyViolated, "a second message before auth");
	return Verdict();
}
