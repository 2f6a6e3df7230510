// Session control on behalf of the dock, the client's reports, and the
// attachment of the audio capture to the chosen source.
#include "core/parlanta_plugin.h"

#include <QMetaObject>
#include <QThread>

#include <obs.hpp>

#include "audio/capture_converter.h"
#include "common/endpoints.h"
#include "common/logger.h"
#include "session/ws_client.h"

namespace {

constexpr const char *kBrowserSourceId = "browser_source";

// The sample-rate warning appears once per process.
bool sampleRateWarned = false;

void warnAboutSampleRate(uint32_t rate)
{
	if (rate == CaptureConverter::kInputRate || sampleRateWarned)
		return;
	sampleRateWarned = true;
	kPluginLog.warning("audio sample rate is %u Hz (expected 48000). Downsampling will produce incorrect output. "
			   "Change OBS audio settings to 48 kHz.",
			   rate);
}

}

void ParlantaPlugin::startSession()
{
	kPluginLog.info("startSession() called");
	if (apiKey_.isEmpty()) {
		kPluginLog.warning("connect() called with no API key");
		emit errorOccurred(QStringLiteral("No API key set. Enter your key in the Parlanta dock."));
		return;
	}
	if (!wsClient) {
		kPluginLog.error("WSClient not initialized");
		return;
	}
	const QString serverUrl = Endpoints::serverUrl();
	kPluginLog.info("connecting to %s (wsThread running: %s)", qUtf8Printable(serverUrl),
			wsThread && wsThread->isRunning() ? "YES" : "NO");
	const bool queued =
		QMetaObject::invokeMethod(wsClient, "connectToServer", Qt::QueuedConnection, Q_ARG(QString, apiKey_),
					  Q_ARG(QString, serverUrl), Q_ARG(QString, sourceLanguage_),
					  Q_ARG(QJsonArray, buildTargetLanguagesJson()), Q_ARG(QString, captionMode_));
	kPluginLog.info("invokeMethod(connectToServer) = %s", queued ? "OK" : "FAILED");
}

void ParlantaPlugin::stopSession()
{
	if (!wsClient)
		return;
	kPluginLog.info("disconnecting...");
	QMetaObject::invokeMethod(wsClient, "disconnectFromServer", Qt::QueuedConnection);
}

WsState ParlantaPlugin::wsState() const
{
	return wsClient ? wsClient->currentState() : WsState::Disconnected;
}

void ParlantaPlugin::onWsStateChanged(WsState state)
{
	kPluginLog.info("WS state → %d", static_cast<int>(state));
	emit wsStateChanged(state);
}

void ParlantaPlugin::onWsError(const QString &msg)
{
	kModuleLog.warning("Parlanta WS error: %s", qUtf8Printable(msg));
	emit errorOccurred(msg);
}

void ParlantaPlugin::onTranscriptInterim(const QString &text)
{
	emit transcriptUpdated(text);
}

void ParlantaPlugin::onSessionEnded(double captionMinutes, double dubbedMinutes)
{
	kPluginLog.info("session ended — captions %.1f min, dubbed %.1f min", captionMinutes, dubbedMinutes);
}

void ParlantaPlugin::attachAudioCapture()
{
	detachAudioCapture();
	if (audioSource_.isEmpty())
		return;

	const QByteArray name = audioSource_.toUtf8();
	OBSSourceAutoRelease source = obs_get_source_by_name(name.constData());
	if (!source) {
		kPluginLog.warning("audio source '%s' not found", name.constData());
		return;
	}
	const char *typeId = obs_source_get_id(source);
	const bool hasAudio = (obs_source_get_output_flags(source) & OBS_SOURCE_AUDIO) != 0;
	if (!hasAudio || qstrcmp(typeId, kBrowserSourceId) == 0) {
		kPluginLog.warning("source '%s' (type=%s) does not produce capturable audio, skipping",
				   name.constData(), typeId);
		return;
	}

	captureSampleRate = CaptureConverter::kInputRate;
	captureChannels = 2;
	resampleCarry[0] = resampleCarry[1] = 0.0f;
	resampleCarryCount = 0;
	obs_audio_info info;
	if (obs_get_audio_info(&info))
		captureSampleRate = info.samples_per_sec;
	warnAboutSampleRate(captureSampleRate);

	obs_source_add_audio_capture_callback(source, audioCaptureCallback, this);
	captureSource = obs_source_get_weak_source(source);
	kPluginLog.info("attached audio capture to source '%s'", name.constData());
}

void ParlantaPlugin::detachAudioCapture()
{
	if (!captureSource)
		return;
	const QByteArray name = audioSource_.toUtf8();
	OBSSourceAutoRelease source = obs_weak_source_get_source(captureSource);
	if (source) {
		obs_source_remove_audio_capture_callback(source, audioCaptureCallback, this);
		kPluginLog.info("detached audio capture from '%s'", name.constData());
	} else {
		kPluginLog.info("audio source '%s' was already destroyed, skipping detach", name.constData());
	}
	obs_weak_source_release(captureSource);
	captureSource = nullptr;
}

void ParlantaPlugin::setAudioSource(const QString &name)
{
	if (name == audioSource_)
		return;
	detachAudioCapture();
	audioSource_ = name;
	saveConfig();
	attachAudioCapture();
}
