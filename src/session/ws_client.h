// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QSslError>
#include <QString>

#include "common/audio_uplink.h"
#include "common/constants.h"
#include "common/ws_state.h"

class AudioRingBuffer;
class QTimer;
class QWebSocket;
class UplinkWake;

// The session client. Lives on a thread of its own: every slot, timer and
// socket notification runs there. The controller talks to it only by queued
// invocations and listens to its signals; enqueueAudio() is the one member
// called from another thread (the host's audio thread, through the audio
// fan-out, whose uplink this client is).
class WSClient : public QObject, public AudioUplink {
	Q_OBJECT

public:
	// A speech clip being received for one language.
	struct PendingTtsClip {
		int32_t clipId = 0;
		int32_t sampleRate = Parlanta::kDefaultTtsSampleRate;
		// A clip of an impossible rate: its tag still splits frames, its audio is dropped.
		bool refused = false;
		QByteArray pcm;
	};

	explicit WSClient(QObject *parent);
	~WSClient() override;

	// Safe from any thread.
	WsState currentState() const { return state.load(std::memory_order_acquire); }

	// Producer side of the uplink queue; real-time safe (no lock, no allocation, no logging).
	void enqueueAudio(const short *samples, size_t count) override;

signals:
	void authSucceeded(const QJsonObject &voiceProfile, const QJsonObject &limits, int maxTargetLanguages);
	void transcriptInterim(const QString &text);
	void transcriptFinal(const QString &text, const QJsonObject &translations);
	void captionUpdated(const QString &language, const QString &text, double durationSec, int clipId);
	void ttsAudioReady(const QString &language, int clipId, const QByteArray &pcmData, int sourceSampleRate);
	void limitWarning(const QString &feature, int minutesRemaining);
	void limitReached(const QString &feature);
	void stateChanged(WsState newState);
	// Before the state turns to Reconnecting: which attempt comes next, from 1.
	void reconnecting(int attempt);
	void errorOccurred(const QString &msg);
	void sessionEnded(double captionMinutes, double dubbedMinutes);
	// The service took none of the uplink for this long: the connection has
	// been dropped and is retried like any other drop; the controller tells the user.
	void serviceStoppedReading(int seconds);

public slots:
	void connectToServer(const QString &apiKey, const QString &serverUrl, const QString &sourceLanguage,
			     const QJsonArray &targetLanguages, const QString &captionMode);
	void disconnectFromServer();
	void updateConfig(const QJsonArray &targetLanguages, const QString &captionMode);

private slots:
	void onConnected();
	void onDisconnected();
	void onSocketClosing();
	void onTextFrameReceived(const QString &frame, bool isLastFrame);
	void onBinaryFrameReceived(const QByteArray &frame, bool isLastFrame);
	void onTextMessageReceived(const QString &message);
	void onBinaryMessageReceived(const QByteArray &frame);
	void onSocketError(QAbstractSocket::SocketError socketError);
	void onUplinkWake();
	void onReconnectTimerTick();
	void onAnswerTimeout();
	void onSslErrors(const QList<QSslError> &errors);
	void endClipsWithConnection(WsState newState);
	void onSocketBytesWritten(qint64 bytes);
	void onPongReceived();
	void checkLink();

private:
	void setState(WsState s);
	void scheduleReconnect();
	void resetReconnect();
	QNetworkRequest buildOpenRequest() const;
	void openSocket();
	// How the socket being replaced ends: cut at once, or closed with the
	// closing handshake (within a bound) so that what was sent before reaches the peer.
	enum class SocketEnd { Abort, Close };
	void replaceSocket(SocketEnd end = SocketEnd::Abort);
	void dropConnection();
	void countIncomingFrame(qint64 size, bool isLastFrame, qint64 bound, const char *kind, const char *unit);
	void sendBinaryFrame(const QByteArray &payload);
	void sendTextFrame(const QString &text);
	void startLinkWatch();
	bool uplinkBacklogFull() const;
	void setTargetLanguages(const QJsonArray &targets);
	bool isTargetLanguage(const QString &language) const;
	void emitSpeechChunk(const QString &language, PendingTtsClip &clip, const QByteArray &chunk);
	void sendAuth();
	void sendStop();
	void sendJson(const QJsonObject &message);
	// Hands a message to the handler of its type (ws_client_protocol.cpp).
	void processJsonMessage(const QJsonObject &msg);
	void handleAuthOk(const QJsonObject &msg);
	void handleAuthError(const QJsonObject &msg);
	void handleTranscriptInterim(const QJsonObject &msg);
	void handleTranscriptFinal(const QJsonObject &msg);
	void handleCaption(const QJsonObject &msg);
	void handleTtsStart(const QJsonObject &msg);
	void handleTtsEnd(const QJsonObject &msg);
	void handleLimitWarning(const QJsonObject &msg);
	void handleLimitReached(const QJsonObject &msg);
	void handleSessionEnded(const QJsonObject &msg);
	void startTtsClip(const QString &language, int clipId, int sampleRate);
	void endTtsClip(const QString &language);
	void emitEndMark(const QString &language, const PendingTtsClip &clip);
	int segmentHeaderAt(const QByteArray &frame, qsizetype position) const;
	void appendClipPcm(const QString &language, const QByteArray &bytes);
	void emitPendingPcm(const QString &language, PendingTtsClip &clip);
	void discardQueuedAudio();
	void logUplinkDrops();

	QWebSocket *socket = nullptr;
	// Raised by enqueueAudio; enabled from "auth_ok" to the next disconnection.
	UplinkWake *uplinkWake = nullptr;
	QTimer *reconnectTimer = nullptr;
	// Bounds the wait for the opening handshake and then for the answer to "auth".
	QTimer *answerTimer = nullptr;
	QString apiKey;
	QString serverUrl;
	QString sourceLanguage;
	QJsonArray targetLanguages;
	// The codes of targetLanguages: the only languages whose speech clips are taken.
	QSet<QString> targetCodes;
	QString captionMode;
	std::atomic<WsState> state{WsState::Disconnected};
	int32_t reconnectAttempts = 0;
	std::unique_ptr<AudioRingBuffer> uplinkRing;
	QMap<QString, PendingTtsClip> pendingClips;
	QString currentTtsLanguage;
	// A clip's audio ends with the connection that carried it: once the client
	// leaves Connected, every pending clip gets its end mark, so that no output
	// waits for the rest of a clip that will never come.
	QMetaObject::Connection clipsEndWithConnection =
		connect(this, &WSClient::stateChanged, this, &WSClient::endClipsWithConnection);
	bool stopRequested = false;
	// What has arrived of the incoming message so far: characters of a text
	// message, bytes of a binary one, and its frames.
	qint64 incomingMessageSize = 0;
	qint64 incomingMessageFrames = 0;

	// The link's health, all on the client thread (ws_client_link.cpp). Qt
	// answers pings itself and offers no hook for them; what the socket writes
	// beyond this client's own frames is those answers.
	QTimer *linkWatch = nullptr;
	qint64 ownWireBytes = 0;        // wire size of every frame this client sent
	qint64 socketBytesWritten = 0;  // what the socket handed to the system
	qint64 answerBytesAtWindow = 0; // answers written when the window began
	int pongsInWindow = 0;
	QElapsedTimer controlWindow;
	// Since the socket last handed uplink bytes to the system, or since it had none waiting.
	QElapsedTimer uplinkProgress;

	// Speech chunks handed on and not yet let go of by every receiver (the
	// controller's thread, queued), per language; on the client thread.
	struct SpeechInFlight {
		std::deque<QByteArray> chunks;
		qsizetype bytes = 0;
		// The drop of the current clip was logged.
		bool dropLogged = false;
	};
	QMap<QString, SpeechInFlight> speechInFlight;

	// Uplink bytes refused by a full ring, counted on the audio thread and
	// logged from the client thread, which may log.
	std::atomic<uint64_t> uplinkDroppedBytes{0};
	std::atomic<uint64_t> uplinkOfferedBytes{0};
};
