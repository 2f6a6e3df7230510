// SPDX-License-Identifier: GPL-2.0-or-later
#include "captions/stream_caption_sender.h"

#include <algorithm>

#include <QTimer>

#include <obs-frontend-api.h>

#include "captions/caption_lines.h"

namespace {

// Cuts a caption text into pages that fit the channel's byte limit, works out how long each page
// stays up, and hands the pages to the active outputs. send() drives this: pagesOf() splits the
// text and passes each page through fitToChannel(), and the resulting pages and times serve every
// output of that call. An output with a delay gets them from a timer that holds its own copies, so
// a later setRows() doesn't change captions already waiting.
constexpr double kMsPerSecond = 1000.0;
constexpr int kMsPerSecondInt = 1000;
// A word is kept whole when that loses no more than one 32-column row.
constexpr qsizetype kWordCutBytes = 32;

bool isContinuationByte(char byte)
{
	return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

void sendPages(obs_output_t *output, const QList<QByteArray> &pages, const QList<int> &times)
{
	for (qsizetype i = 0; i < pages.size(); ++i)
		obs_output_output_caption_text2(output, pages.at(i).constData(), times.at(i) / kMsPerSecond);
}

}

StreamCaptionSender::StreamCaptionSender(OutputList outputs, QObject *owner, DelayOf delayOf)
	: outputs(std::move(outputs)), owner(owner), delayOf(std::move(delayOf))
{
}

// libobs takes a delay only on an encoded output, the stream's.
uint32_t StreamCaptionSender::outputDelay(obs_output_t *output)
{
	const uint32_t active = obs_output_get_active_delay(output);
	return active ? active : obs_output_get_delay(output);
}

void StreamCaptionSender::setRows(int rows)
{
	this->rows = std::clamp(rows, 1, kMaxRows);
}

QList<QByteArray> StreamCaptionSender::pagesOf(const QString &text) const
{
	QList<QByteArray> pages;
	// The channel's rows are its own: the text's line breaks are folded into spaces.
	for (const QString &page : CaptionLines::pagesByColumns(text.simplified(), kColumns, rows)) {
		const QByteArray fitted = fitToChannel(page);
		if (!fitted.isEmpty())
			pages << fitted;
	}
	return pages;
}

std::vector<OBSOutputAutoRelease> StreamCaptionSender::frontendOutputs()
{
	std::vector<OBSOutputAutoRelease> list;
	for (obs_output_t *output : {obs_frontend_get_streaming_output(), obs_frontend_get_recording_output()}) {
		// The front end returns a new reference or null; the list entry takes that reference over
		// and releases it.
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
	// bytes[cut] is the first byte to be dropped. If it continues a character, the cut moves back
	// to that character's lead byte: a three-byte character at 127 to 129 moves it from 128 to
	// 127.
	qsizetype cut = kChannelBytes;
	while (cut > 0 && isContinuationByte(bytes[cut]))
		--cut;
	// The search includes the cut itself, so a word ending exactly at the limit stays whole. With
	// the cut at 128, a space at 97 or later is used; one at 96 is too far back, and the word is
	// split.
	const qsizetype space = bytes.lastIndexOf(' ', cut);
	if (space > 0 && space > cut - kWordCutBytes)
		cut = space;
	bytes.truncate(cut);
	return bytes;
}

int StreamCaptionSender::send(const QString &text, int displayMs) const
{
	const QList<QByteArray> pages = pagesOf(text);
	if (pages.isEmpty())
		return 0;
	QStringList texts;
	for (const QByteArray &page : pages)
		texts << QString::fromUtf8(page);
	const QList<int> times = CaptionLines::pageTimes(texts, displayMs);
	int sent = 0;
	for (const OBSOutputAutoRelease &output : outputs()) {
		if (!obs_output_active(output))
			continue;
		++sent;
		const uint32_t delay = delayOf(output);
		// Without an owner there is no object to tie the timer to, so even a delayed output gets
		// its pages at once.
		if (!delay || !owner) {
			sendPages(output, pages, times);
			continue;
		}
		// Held by a weak reference: an output that goes meanwhile gets nothing.
		OBSWeakOutput weak = OBSGetWeakRef(output.Get());
		QTimer::singleShot(static_cast<int>(delay) * kMsPerSecondInt, Qt::PreciseTimer, owner.data(),
				   [weak, pages, times] {
					   OBSOutputAutoRelease held = obs_weak_output_get_output(weak);
					   if (held && obs_output_active(held))
						   sendPages(held, pages, times);
				   });
	}
	return sent;
}
