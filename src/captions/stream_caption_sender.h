// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <obs.hpp>

// Sends caption texts as CEA-608 closed captions into the host's outputs
// (libobs packs them into the H.264 stream of each active output). A caption
// longer than the set rows of 32 columns goes as pages that libobs shows one
// after another, each for its share of the display time.
//
// libobs adds a caption to the video packet that leaves the output when the
// caption is sent; with OBS's stream delay that packet was made the delay
// earlier, so the caption would run ahead of the picture. A caption for an
// output with a delay is therefore held by that delay; the recording, which
// has none, takes it at once.
//
// Called on the host's user-interface thread.
class StreamCaptionSender {
public:
	// The outputs to send into, each with a reference of its own.
	using OutputList = std::function<std::vector<OBSOutputAutoRelease>()>;
	// How many seconds an output runs behind the picture it is given.
	using DelayOf = std::function<uint32_t(obs_output_t *)>;

	// libobs keeps at most this many bytes of one caption text and cuts the
	// rest without regard to characters; on screen they wrap into 32-column rows.
	static constexpr qsizetype kChannelBytes = 128;
	// A CEA-608 caption's rows: 32 columns, and no more than four rows at once.
	static constexpr int kColumns = 32;
	static constexpr int kMaxRows = 4;

	// By default the front end's streaming and recording outputs. Captions
	// held for a delay are dropped when `owner` goes first.
	explicit StreamCaptionSender(OutputList outputs = frontendOutputs, QObject *owner = nullptr,
				     DelayOf delayOf = outputDelay);

	// Sends to every output that is active now and returns how many got it
	// (or will, after its delay); an empty text sends nothing.
	int send(const QString &text, int displayMs) const;
	// Rows of one caption page, 1 to kMaxRows.
	void setRows(int rows);

	// The pages a caption goes as, each fitted to one caption.
	QList<QByteArray> pagesOf(const QString &text) const;

	// The text as one caption can carry it: line breaks and runs of spaces
	// folded into single spaces, then cut to kChannelBytes of UTF-8, at a word
	// boundary where there is one and never inside a character.
	static QByteArray fitToChannel(const QString &text);

	static std::vector<OBSOutputAutoRelease> frontendOutputs();
	// The delay the output runs with, or the one set for it before it started.
	static uint32_t outputDelay(obs_output_t *output);

private:
	OutputList outputs;
	QPointer<QObject> owner;
	DelayOf delayOf;
	int rows = 2;
};
