// The capture callback: the chosen source's audio, on the host's audio
// thread, converted for the service and queued for the uplink.
#include "core/parlanta_plugin.h"

#include <QReadLocker>

#include "audio/capture_converter.h"
#include "session/ws_client.h"

void ParlantaPlugin::audioCaptureCallback(void *param, obs_source_t *, const audio_data *audio, bool muted)
{
	auto *plugin = static_cast<ParlantaPlugin *>(param);
	if (!audio || plugin->shuttingDown.load())
		return;
	if (audio->frames == 0 || muted || !audio->data[0])
		return;

	// Held shared for the whole block, so that shutdown and the removal of
	// outputs wait for this call to end.
	QReadLocker outputsLock(&plugin->dubbedSourcesLock);
	if (plugin->shuttingDown.load())
		return;

	const auto *left = reinterpret_cast<const float *>(audio->data[0]);
	const auto *right = audio->data[1] ? reinterpret_cast<const float *>(audio->data[1]) : left;
	plugin->captureChannels = audio->data[1] ? 2 : 1;

	// Other rates are not resampled; attachAudioCapture() has warned about them.
	if (plugin->captureSampleRate != CaptureConverter::kInputRate)
		return;

	thread_local int16_t s16_buf[CaptureConverter::kMaxOutput];
	const size_t count = CaptureConverter::convert(left, right, audio->frames, plugin->resampleCarry,
						       plugin->resampleCarryCount, s16_buf);
	if (count > 0 && plugin->wsClient)
		plugin->wsClient->enqueueAudio(s16_buf, count);
}
