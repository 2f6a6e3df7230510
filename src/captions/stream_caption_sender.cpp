// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/stream_caption_sender.h"

#include <obs-frontend-api.h>

namespace {

// Cuts a caption to the channel's size and hands the same bytes to each active output. send() fits
// the text before it asks for outputs, so a blank caption takes no references. Otherwise the list
// is fetched anew, and its references end with the loop.
constexpr double kMsPerSecond = 1000.0;
// A word is kept whole when that loses no more than one 32-column row.
constexpr qsizetype kWordCutBytes = 32;

bool isContinuationByte(char byte)
{
	return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

}

StreamCaptionSender::StreamCaptionSender(OutputList outputs) : outputs(std::move(outputs)) {}

std::vector<OBSOutputAutoRelease> StreamCaptionSender::frontendOutputs()
{
	std::vector<OBSOutputAutoRelease> list;
	for (obs_output_t *output : {obs_frontend_get_streaming_output(), obs_frontend_get_recording_output()}) {
		if (output)
			list.emplace_back(output);
	}
	return list;
}

QByteArray StreamCaptionSender::fitToChannel(const QString &text)
{
	QByteArray bytes = text.simplified().toUtf8();
	if (bytes.size() <= kChannelBytes)
		return bytes;
	qsizetype cut = kChannelBytes;
	// cut is the first byte dropped; if it continues a character, that whole character goes.
	while (cut > 0 && isContinuationByte(bytes[cut]))
		--cut;
	// With cut at 128, a space at 97 to 128 is used; with the last one at 96 or before, the word
	// is split.
	const qsizetype space = bytes.lastIndexOf(' ', cut);
	if (space > 0 && space > cut - kWordCutBytes)
		cut = space;
	bytes.truncate(cut);
	return bytes;
}

int StreamCaptionSender::send(const QString &text, int displayMs) const
{
	const QByteArray caption = fitToChannel(text);
	if (caption.isEmpty())
		return 0;
	int sent = 0;
	for (const OBSOutputAutoRelease &output : outputs()) {
		if (!obs_output_active(output))
			continue;
		obs_output_output_caption_text2(output, caption.constData(), displayMs / kMsPerSecond);
		++sent;
	}
	return sent;
}
