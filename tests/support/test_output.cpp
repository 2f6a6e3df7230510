// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/test_output.h"

#include "support/log_capture.h"

namespace {

// Registers a libobs output that discards its audio, so that a test has an active output to send
// captions to. registerType() must run before create(), which looks the type up by its id;
// captionsTaken() works only on the captured log.
constexpr const char *kTypeId = "parlanta_test_caption_output";
const QString kTakenPrefix = QStringLiteral("Caption text: ");

void *outputCreate(obs_data_t *, obs_output_t *output)
{
	// The output itself serves as the instance data: start and stop get it back as their argument,
	// and destroy has nothing to free.
	return output;
}

void outputDestroy(void *) {}

bool outputStart(void *data)
{
	// This call makes the output active, and its result tells libobs whether the start worked.
	return obs_output_begin_data_capture(static_cast<obs_output_t *>(data), 0);
}

void outputStop(void *data, uint64_t)
{
	obs_output_end_data_capture(static_cast<obs_output_t *>(data));
}

void outputAudio(void *, audio_data *) {}

const char *outputName(void *)
{
	return "Parlanta test output";
}

}

void TestOutput::registerType()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	obs_output_info info = {};
	info.id = kTypeId;
	info.flags = OBS_OUTPUT_AUDIO;
	info.get_name = outputName;
	info.create = outputCreate;
	info.destroy = outputDestroy;
	info.start = outputStart;
	info.stop = outputStop;
	info.raw_audio = outputAudio;
	obs_register_output(&info);
}

OBSOutputAutoRelease TestOutput::create(const char *name, bool started)
{
	OBSOutputAutoRelease output = obs_output_create(kTypeId, name, nullptr, nullptr);
	// A failed creation skips the start and reaches the caller as a null holder.
	if (output && started)
		obs_output_start(output);
	return output;
}

QStringList TestOutput::captionsTaken(const LogCapture &log)
{
	QStringList texts;
	for (const QString &line : log.lines()) {
		// The prefix may stand anywhere in the line; what follows it, up to the line's end, is the
		// caption.
		const qsizetype at = line.indexOf(kTakenPrefix);
		if (at >= 0)
			texts << line.mid(at + kTakenPrefix.size());
	}
	return texts;
}
