// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <vector>

#include <QByteArray>
#include <QString>

#include <obs.hpp>

// Sends caption texts as CEA-608 closed captions into the host's outputs
// (libobs packs them into the H.264 stream of each active output). Called on
// the host's user-interface thread.
class StreamCaptionSender {
public:
	// The outputs to send into, each with a reference of its own.
	using OutputList = std::function<std::vector<OBSOutputAutoRelease>()>;

	// libobs keeps at most this many bytes of one caption text and cuts the
	// rest without regard to characters; on screen they wrap into 32-column rows.
	static constexpr qsizetype kChannelBytes = 128;

	// By default the front end's streaming and recording outputs.
	explicit StreamCaptionSender(OutputList outputs = frontendOutputs);

	// Sends to every output that is active now and returns how many got it;
	// an empty text sends nothing.
	int send(const QString &text, int displayMs) const;

	// The text as one caption can carry it: line breaks and runs of spaces
	// folded into single spaces, then cut to kChannelBytes of UTF-8, at a word
	// boundary where there is one and never inside a character.
	static QByteArray fitToChannel(const QString &text);

	static std::vector<OBSOutputAutoRelease> frontendOutputs();

private:
	OutputList outputs;
};
