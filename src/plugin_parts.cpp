// SPDX-License-Identifier: GPL-2.0-or-later
#include "plugin_parts.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include "captions/caption_manager.h"
#include "common/logger.h"
#include "common/thread_sanitizer.h"
#include "core/host_sources.h"
#include "core/local_service.h"
#include "core/session_hotkeys.h"
#include "core/session_transcripts.h"
#include "core/stream_audio_router.h"
#include "session/ws_client.h"

#ifdef PARLANTA_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr int kClientStopTimeoutMs = 5000;

// The client's end is ordered by Qt alone: the posted quit passes the client
// thread's event queue under a lock, and QThread emits finished on that thread
// only after its event loop has returned. Both happen inside the Qt library,
// built without ThreadSanitizer, so that tool would take the client's deletion
// on its thread for a race with everything the user-interface thread did with
// the client before it asked it to stop. These two calls tell it of that order;
// they do nothing in any other build.
#ifdef PARLANTA_THREAD_SANITIZER
char clientHandOver;

void releaseClientToItsThread()
{
	__tsan_release(&clientHandOver);
}

void acquireClientOnItsThread()
{
	__tsan_acquire(&clientHandOver);
}
#else
void releaseClientToItsThread() {}
void acquireClientOnItsThread() {}
#endif

}

PluginParts::PluginParts()
{
	connect(&settings_, &Settings::wordFilterChanged, this, &PluginParts::applyWordFilter);
	connect(&settings_, &Settings::captionStyleChanged, this,
		[this](const CaptionStyle &style) { closedCaptions.setRows(style.lines); });
}

PluginParts::~PluginParts()
{
	shutdown();
}

void PluginParts::initialize()
{
	if (initialized)
		return;
	initialized = true;
	shuttingDown = false;

	// Reads the settings' file and starts reading the key from the credential store.
	settings_.load();
	account_.load();
	applyWordFilter();
	closedCaptions.setRows(settings_.captionStyle().lines);
	startClient();
	startCaptions();
	startOutputs();
	connectClientReports();
	connectCaptionReports();
	wsThread->start(QThread::InheritPriority);
	// Last of the client's receivers: the dock hears of a state after the outputs have followed it.
	session_.attach(wsClient, localService_.get());
	sessionHotkeys = std::make_unique<SessionHotkeys>(session_, *captionManager, fanOut);
	sessionHotkeys->loadBindings(obs_frontend_get_profile_config());
}

void PluginParts::startClient()
{
	wsThread = new QThread(this);
	wsThread->setObjectName(QLatin1String(kClientThreadName));
	wsClient = new WSClient(nullptr);
	wsClient->moveToThread(wsThread);
	fanOut.setUplink(wsClient);
	localService_ = std::make_unique<LocalService>();
}

void PluginParts::startCaptions()
{
	captionManager = new CaptionManager(this);
	captionManager->setStyle(settings_.captionStyle());
	captionManager->setLanguageLooks(settings_.captionLanguageLooks());
	captionManager->setTextSources(settings_.captionTextSources());
	sessionTranscripts = std::make_unique<SessionTranscripts>(settings_, *captionManager);
}

void PluginParts::startOutputs()
{
	hostSources = std::make_unique<HostSources>(settings_, fanOut, *captionManager, wordFilter);
	// The caption languages of the file get their sources now, not only after the next change.
	hostSources->updateCaptionSources();
	QTimer::singleShot(0, hostSources.get(), &HostSources::attachAudioCapture);
	hostSources->applyDubbedLevels();
	hostSources->updateDubbedSources();
	// The router follows the settings after the outputs have followed them.
	connectSettings();
	audioRouter = std::make_unique<StreamAudioRouter>(settings_, fanOut);
}

// The client's reports go straight to their users. Chunks for a language
// without an output (the spoken one among them), and any that arrive after
// shutdown, are dropped by the fan-out without a word. The connections to the
// caption manager end with it in shutdown(), so that reports still queued
// then are dropped.
void PluginParts::connectClientReports()
{
	connect(wsClient, &WSClient::ttsAudioReady, &fanOut, &AudioFanOut::pushSpeech);
	CaptionManager *manager = captionManager;
	connect(wsClient, &WSClient::captionUpdated, manager,
		[this, manager](const QString &language, const QString &text, double durationSec, int clipId) {
			manager->onCaption(language, wordFilter.apply(text), durationSec, clipId);
		});
	connect(wsClient, &WSClient::transcriptInterim, manager,
		[this](const QString &text) { onTranscriptInterim(text); });
	connect(wsClient, &WSClient::transcriptFinal, sessionTranscripts.get(),
		[this](const QString &text, const QJsonObject & /*translations*/) { onTranscriptFinal(text); });

	connect(wsClient, &WSClient::stateChanged, sessionTranscripts.get(), &SessionTranscripts::onSessionState);
	connect(wsClient, &WSClient::stateChanged, hostSources.get(), &HostSources::onSessionState);
	// Speech of a clip cut off by a drop would never get its end: a drop, like
	// the session's end, forgets what the outputs still hold.
	connect(wsClient, &WSClient::stateChanged, &fanOut, [this](WsState state) {
		if (state == WsState::Disconnected || state == WsState::Reconnecting)
			fanOut.flush();
	});
	connect(wsClient, &WSClient::stateChanged, audioRouter.get(),
		[this](WsState state) { audioRouter->setSessionActive(state != WsState::Disconnected); });
}

// What the caption manager shows comes from the client and from the dubbed
// outputs' clip reports; what it shows goes to the closed captions, for the
// chosen language, read at each caption so that a change takes effect with
// the next one. The transcripts tell the dock of their failures.
void PluginParts::connectCaptionReports()
{
	connect(&fanOut, &AudioFanOut::clipStarted, captionManager, &CaptionManager::onClipStarted);
	connect(&fanOut, &AudioFanOut::clipEnded, captionManager, &CaptionManager::onClipEnded);
	connect(captionManager, &CaptionManager::captionShown, this,
		[this](const QString &language, const QString &text, int displayMs) {
			if (language == settings_.streamCaptionLanguage())
				closedCaptions.send(text, displayMs);
		});
	connect(sessionTranscripts.get(), &SessionTranscripts::errorOccurred, &session_,
		&ParlantaPlugin::errorOccurred);
	connect(sessionTranscripts.get(), &SessionTranscripts::noticeOccurred, &session_,
		&ParlantaPlugin::noticeOccurred);
}

// The parts follow the settings while they exist: these connections end with them in shutdown().
void PluginParts::connectSettings()
{
	connect(&settings_, &Settings::captionStyleChanged, captionManager, &CaptionManager::setStyle);
	connect(&settings_, &Settings::captionTextSourcesChanged, captionManager, &CaptionManager::setTextSources);
	HostSources *sources = hostSources.get();
	connect(&settings_, &Settings::audioSourceChanged, sources, &HostSources::attachAudioCapture);
	connect(&settings_, &Settings::languagesChanged, sources, [sources] {
		sources->updateDubbedSources();
		sources->updateCaptionSources();
	});
	connect(&settings_, &Settings::levelsChanged, sources, &HostSources::applyDubbedLevels);
}

void PluginParts::applyWordFilter()
{
	wordFilter = WordFilter(settings_.filteredWords(), WordFilter::modeOf(settings_.filterMode()));
}

// The words being recognised also roll up in the spoken language's caption
// source when the streamer asks for them; translated languages wait for
// their whole captions.
void PluginParts::onTranscriptInterim(const QString &received)
{
	if (settings_.showWordsWhileSpeaking())
		captionManager->onWordsWhileSpeaking(settings_.sourceLanguage(), wordFilter.apply(received));
}

// The final transcript is a cue of the transcript files and, where the
// streamer chose the spoken language, the closed captions' text.
void PluginParts::onTranscriptFinal(const QString &received)
{
	const QString text = wordFilter.apply(received);
	const int displayMs = SessionTranscripts::displayMs(text);
	sessionTranscripts->addTranscript(text, displayMs);
	if (closedCaptionsFromTranscript())
		closedCaptions.send(text, displayMs);
}

bool PluginParts::closedCaptionsFromTranscript() const
{
	// A caption language of the same code is shown on screen: its captions win.
	return settings_.streamCaptionLanguage() == settings_.sourceLanguage() &&
	       !settings_.captionLanguages().contains(settings_.sourceLanguage());
}

void PluginParts::onFrontendEvent(enum obs_frontend_event event)
{
	if (!initialized || shuttingDown)
		return;
	switch (event) {
	case OBS_FRONTEND_EVENT_RECORDING_STARTED:
		sessionTranscripts->onRecordingStarted();
		break;
	// The program scene changes with a scene switch, at the end of a studio
	// mode transition, when studio mode is turned on or off, and when another
	// scene collection is loaded (after the old one's cleanup).
	case OBS_FRONTEND_EVENT_SCENE_CHANGED:
	case OBS_FRONTEND_EVENT_TRANSITION_STOPPED:
	case OBS_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
	case OBS_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		hostSources->followProgramScene();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CLEANUP:
		hostSources->releaseCollectionSources();
		break;
	case OBS_FRONTEND_EVENT_SCENE_COLLECTION_CHANGED:
		hostSources->remakeCollectionSources();
		break;
	case OBS_FRONTEND_EVENT_PROFILE_CHANGED:
		sessionHotkeys->loadBindings(obs_frontend_get_profile_config());
		break;
	default:
		break;
	}
}

TranscriptWriter *PluginParts::transcripts() const
{
	return sessionTranscripts ? sessionTranscripts->writer() : nullptr;
}

void PluginParts::setClosedCaptionOutputs(StreamCaptionSender::OutputList outputs)
{
	closedCaptions = StreamCaptionSender(std::move(outputs), this);
	closedCaptions.setRows(settings_.captionStyle().lines);
}

void PluginParts::shutdown()
{
	if (!initialized)
		return;
	shuttingDown = true;
	// The hotkeys go first: none reaches a part that is going.
	sessionHotkeys.reset();
	// The captured source gets its audio tracks back before anything else goes.
	audioRouter.reset();
	// Nothing reaches the session or the outputs once shutdown has begun.
	hostSources->detachAudioCapture();

	settings_.save();
	session_.stopSession();
	session_.attach(nullptr, nullptr);
	// No event loop follows: the local service is waited for here, within its bound.
	localService_.reset();
	// The session's files end with the plug-in: the last cue is written now.
	sessionTranscripts.reset();
	hostSources.reset();
	captionManager->abandonAll();
	delete captionManager;
	captionManager = nullptr;

	// With the capture stopped no callback runs: neither the outputs nor the
	// client below are freed under one.
	fanOut.clearOutputs();
	fanOut.setUplink(nullptr);

	stopClientThread();
	initialized = false;
	kModuleLog.info("Parlanta plugin shut down");
}

void PluginParts::stopClientThread()
{
	// The client ends on the thread it lived on, deleted there once its event
	// loop has quit, so that its socket and timers never change threads.
	WSClient *client = wsClient;
	wsClient = nullptr;
	connect(
		wsThread, &QThread::finished, client,
		[client] {
			acquireClientOnItsThread();
			delete client;
		},
		Qt::DirectConnection);
	releaseClientToItsThread();
	// Posted behind the stop request, so that the client ends its session
	// (and stops its timers on its own thread) before its event loop quits.
	QMetaObject::invokeMethod(client, [thread = wsThread] { thread->quit(); }, Qt::QueuedConnection);
	if (!wsThread->wait(QDeadlineTimer(kClientStopTimeoutMs, Qt::CoarseTimer))) {
		kPluginLog.warning("WS thread did not stop in 5 s — detaching (leak to avoid UB)");
		// Destroying a running thread is undefined: take it out of the
		// parent tree and let it delete itself once it ends.
		wsThread->setParent(nullptr);
		connect(wsThread, &QThread::finished, wsThread, &QObject::deleteLater);
		wsThread = nullptr;
		return;
	}
	delete wsThread;
	wsThread = nullptr;
}
