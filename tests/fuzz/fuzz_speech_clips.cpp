// SPDX-License-Identifier: GPL-2.0-or-later
// Sequences of "tts_start", "tts_end" and binary speech frames through the
// session client's clip assembly. Besides the sanitizers' checks: no clip
// gets more PCM than the frames carried, every chunk holds whole samples,
// and a clip ends only once per start.
#include <cstddef>
#include <cstdint>

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QMetaObject>

#include "fuzz_support.h"
#include "session/ws_client.h"

namespace {

constexpr size_t kMaxTagLength = 12;
constexpr size_t kMaxPieceBytes = 96;
constexpr int kMaxPiecesPerFrame = 6;

const char *const kLanguages[] = {"es", "fr", "de-DE", "zh", ""};

std::string pickLanguage(FuzzedDataProvider &input)
{
	if (input.ConsumeBool())
		return input.ConsumeRandomLengthString(kMaxTagLength);
	return kLanguages[input.ConsumeIntegralInRange<size_t>(0, std::size(kLanguages) - 1)];
}

void sendText(WSClient &client, const QJsonObject &message)
{
	QMetaObject::invokeMethod(&client, "onTextMessageReceived", Qt::DirectConnection,
				  Q_ARG(QString, QString::fromUtf8(QJsonDocument(message).toJson())));
}

QByteArray frameFrom(FuzzedDataProvider &input)
{
	QByteArray frame;
	const int pieces = input.ConsumeIntegralInRange(1, kMaxPiecesPerFrame);
	for (int i = 0; i < pieces; ++i) {
		if (input.ConsumeBool()) {
			// A segment header: a length byte and a tag.
			const std::string tag = pickLanguage(input);
			frame.append(char(input.ConsumeBool() ? tag.size() : input.ConsumeIntegral<uint8_t>()));
			frame.append(tag.data(), static_cast<qsizetype>(tag.size()));
		}
		const std::string bytes = input.ConsumeRandomLengthString(kMaxPieceBytes);
		frame.append(bytes.data(), static_cast<qsizetype>(bytes.size()));
	}
	return frame;
}

}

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
	FuzzedDataProvider input(data, size);
	WSClient client(nullptr);
	// Clips are taken only for the session's targets: the named ones are.
	QJsonArray targets;
	for (const char *language : kLanguages)
		targets.append(QJsonObject{{"code", language}, {"dubbing", true}, {"captions", true}});
	client.updateConfig(targets, QStringLiteral("translated"));
	qint64 binaryBytes = 0;
	qint64 emittedBytes = 0;
	QMap<QString, int> starts, ends;
	QObject::connect(&client, &WSClient::ttsAudioReady,
			 [&](const QString &language, int, const QByteArray &pcm, int) {
				 if (pcm.isEmpty()) {
					 FUZZ_CHECK(++ends[language] <= starts.value(language));
					 return;
				 }
				 FUZZ_CHECK(pcm.size() % 2 == 0);
				 emittedBytes += pcm.size();
				 FUZZ_CHECK(emittedBytes <= binaryBytes);
			 });

	while (input.remaining_bytes() > 0) {
		switch (input.ConsumeIntegralInRange(0, 2)) {
		case 0: {
			const std::string language = pickLanguage(input);
			QJsonObject start{{"type", "tts_start"},
					  {"language", QString::fromStdString(language)},
					  {"clipId", input.ConsumeIntegralInRange(-2, 5)}};
			if (input.ConsumeBool())
				start.insert("sampleRate", input.ConsumeIntegral<int32_t>());
			starts[QString::fromStdString(language)] += 1;
			sendText(client, start);
			break;
		}
		case 1:
			sendText(client, QJsonObject{{"type", "tts_end"},
						     {"language", QString::fromStdString(pickLanguage(input))}});
			break;
		default: {
			const QByteArray frame = frameFrom(input);
			binaryBytes += frame.size();
			QMetaObject::invokeMethod(&client, "onBinaryMessageReceived", Qt::DirectConnection,
						  Q_ARG(QByteArray, frame));
			break;
		}
		}
	}
	return 0;
}
