// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/parlanta_plugin.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <obs-frontend-api.h>

#include "captions/caption_manager.h"
#include "common/logger.h"
#include "common/thread_sanitizer.h"
#include "core/local_service.h"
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

ParlantaPlugin *ParlantaPlugin::instance()
{
	static ParlantaPlugin plugin;
	return &plugin;
}

ParlantaPlugin::ParlantaPlugin()
{
	// The client's state crosses from its thread in queued signals; the JSON types are Qt's own.
	qRegisterMetaType<WsState>("WsState");
	connectKeyStore();
	connectSettings();
}

ParlantaPlugin::~ParlantaPlugin()
{
	shutdown();
}

void ParlantaPlugin::initialize()
{
	if (initialized)
		return;
	initialized = true;
	shuttingDown = false;
	collectionCleared = false;

	loadConfig();

	wsThread = new QThread(this);
	wsThread->setObjectName(QLatin1String(kClientThreadName));
	wsClient = new WSClient(nullptr);
	wsClient->moveToThread(wsThread);
	connectClientSignals();
	createLocalService();
	fanOut.setUplink(wsClient);
	wsThread->start(QThread::InheritPriority);

	captionManager = new CaptionManager(this);
	captionManager->setStyle(settings_.captionStyle());
	connect(&settings_, &Settings::captionStyleChanged, captionManager, &CaptionManager::setStyle);
	captionManager->setLanguageLooks(settings_.captionLanguageLooks());
	connect(&settings_, &Settings::captionLanguageLooksChanged, captionManager, &CaptionManager::setLanguageLooks);
	connectCaptionSources();
	captionManager->setTextSources(settings_.captionTextSources());
	connect(&settings_, &Settings::captionTextSourcesChanged, captionManager, &CaptionManager::setTextSources);
	connectCaptionReports();
	// The caption languages of the file get their sources now, not only after the next change.
	updateCaptionSources();

	QTimer::singleShot(0, this, &ParlantaPlugin::attachAudioCapture);
	applyDubbedLevels();
	updateDubbedSources();
	audioRouter = std::make_unique<StreamAudioRouter>(settings_, fanOut);
	connect(this, &ParlantaPlugin::wsStateChanged, audioRouter.get(),
		[this](WsState state) { audioRouter->setSessionActive(state != WsState::Disconnected); });

	// The summary and auto-connect follow once the credential store has answered.
	awaitingKey = true;
	autoConnectPending = settings_.autoConnect();
}

void ParlantaPlugin::onKeyReady()
{
	if (!initialized || !awaitingKey)
		return;
	awaitingKey = false;
	maybeAutoConnect();
	kModuleLog.info("Parlanta plugin initialized. API key: %s, Languages: %s",
			account_.apiKey().isEmpty() ? "(not set)" : "(set)",
			qUtf8Printable(settings_.targetLanguageCodes().join(QStringLiteral(", "))));
}

void ParlantaPlugin::maybeAutoConnect()
{
	const bool keyNeeded = !settings_.usesLocalService();
	if (!initialized || !autoConnectPending || (keyNeeded && account_.apiKey().isEmpty()) ||
	    settings_.languageTargets().isEmpty())
		return;
	autoConnectPending = false;
	kPluginLog.info("auto-connecting (autoConnect=true)");
	startSession();
}

void ParlantaPlugin::connectClientSignals()
{
	connect(wsClient, &WSClient::authSucceeded, this, &ParlantaPlugin::onAuthSucceeded);
	// Chunks for a language without an output (the spoken one among them), and
	// any that arrive after shutdown, are dropped by the fan-out without a word.
	connect(wsClient, &WSClient::ttsAudioReady, &fanOut, &AudioFanOut::pushSpeech);
	connect(wsClient, &WSClient::reconnecting, this, &ParlantaPlugin::reconnecting);
	connect(wsClient, &WSClient::stateChanged, this, &ParlantaPlugin::onWsStateChanged);
	connect(wsClient, &WSClient::errorOccurred, this, &ParlantaPlugin::onWsError);
	connect(wsClient, &WSClient::serviceStoppedReading, this, &ParlantaPlugin::onServiceStoppedReading);
	connect(wsClient, &WSClient::transcriptInterim, this, &ParlantaPlugin::onTranscriptInterim);
	connect(wsClient, &WSClient::transcriptFinal, this, &ParlantaPlugin::onTranscriptFinal);
	connect(wsClient, &WSClient::limitWarning, this, &ParlantaPlugin::limitWarning);
	connect(wsClient, &WSClient::limitReached, this, &ParlantaPlugin::limitReached);
	connect(wsClient, &WSClient::sessionEnded, this, &ParlantaPlugin::onSessionEnded);
}

void ParlantaPlugin::shutdown()
{
	if (!initialized)
		return;
	shuttingDown = true;
	autoConnectPending = false;
	// The captured source gets its audio tracks back before anything else goes.
	audioRouter.reset();
	// Nothing reaches the session or the outputs once shutdown has begun.
	detachAudioCapture();

	settings_.save();
	stopSession();
	// No event loop follows: the local service is waited for here, within its bound.
	delete localService_;
	localService_ = nullptr;
	// The session's files end with the plug-in: the last cue is written now.
	endTranscripts();

	if (captionManager) {
		captionManager->abandonAll();
		delete captionManager;
		captionManager = nullptr;
	}

	// With the capture stopped no callback runs: neither the outputs nor the
	// client below are freed under one.
	fanOut.clearOutputs();
	fanOut.setUplink(nullptr);

	stopClientThread();
	initialized = false;
	kModuleLog.info("Parlanta plugin shut down");
}

void ParlantaPlugin::stopClientThread()
{
	if (!wsThread)
		return;
	// The client ends on the thread it lived on, deleted there once its event
	// loop has quit, so that its socket and timers never change threads.
	WSClient *client = wsClient;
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
	wsClient = nullptr;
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
