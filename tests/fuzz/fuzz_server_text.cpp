// SPDX-License-Identifier: GPL-2.0-or-later
// The service's text messages, one per line of the input, through the
// session client's real dispatch. Besides the sanitizers' checks: no caption
// or transcript leaves the client longer than can be shown.
#include <cstddef>
#include <cstdint>

#include <QCoreApplication>
#include <QList>
#include <QMetaObject>

#include "common/constants.h"
#include "fuzz_support.h"
#include "session/ws_client.h"

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	// Never destroyed: the host and Qt tear their statics down at exit in an order of their own.
	new QCoreApplication(*argc, *argv);
	qRegisterMetaType<WsState>("WsState");
	FuzzSupport::silenceHostLog();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	WSClient client(nullptr);
	QObject::connect(&client, &WSClient::captionUpdated, [](const QString &, const QString &text, double, int) {
		FUZZ_CHECK(text.size() <= Parlanta::kMaxCaptionLength);
	});
	QObject::connect(&client, &WSClient::transcriptInterim,
			 [](const QString &text) { FUZZ_CHECK(text.size() <= Parlanta::kMaxTranscriptLength); });
	QObject::connect(&client, &WSClient::transcriptFinal, [](const QString &text, const QJsonObject &) {
		FUZZ_CHECK(text.size() <= Parlanta::kMaxTranscriptLength);
	});

	const QByteArray input(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
	for (const QByteArray &line : input.split('\n')) {
		// The socket's own notification, as it would deliver the message.
		QMetaObject::invokeMethod(&client, "onTextMessageReceived", Qt::DirectConnection,
					  Q_ARG(QString, QString::fromUtf8(line)));
	}
	QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
	return 0;
}
