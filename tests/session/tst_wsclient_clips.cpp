// SPDX-License-Identifier: GPL-2.0-or-later
// Speech clips as the controller receives them: per-language chunks of whole
// samples, split from tagged downlink frames, with an empty chunk at the end,
// also for a clip whose "tts_end" was lost or whose connection dropped.
#include <QSignalSpy>
#include <QtTest>

#include "support/client_harness.h"
#include "support/log_capture.h"

namespace {

// Frames in a short notation: hex bytes and 'quoted' ASCII, separated by spaces.
QByteArray bytesOf(const QString &notation)
{
	// The caller has already cut the step's "B " prefix. For example "02 'es' 00 01" becomes the
	// five bytes 02 65 73 00 01, and an empty notation gives an empty frame.
	QByteArray bytes;
	for (const QString &token : notation.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
		// The quotes are cut off and the text is taken as it stands, so quoted text can't hold a
		// space: the split above would tear it in two.
		if (token.startsWith(QLatin1Char('\'')))
			bytes.append(token.mid(1, token.size() - 2).toLatin1());
		else
			bytes.append(static_cast<char>(token.toInt(nullptr, 16)));
	}
	return bytes;
}

QString describe(const QString &language, int clipId, const QByteArray &pcm, int rate)
{
	// The rate comes before the payload here, unlike in the signal's arguments. An empty chunk is
	// written as "end", so a stray empty chunk can't pass unnoticed in a comparison.
	return QStringLiteral("%1 %2 %3 %4")
		.arg(language)
		.arg(clipId)
		.arg(rate)
		.arg(pcm.isEmpty() ? QStringLiteral("end") : QString::fromLatin1(pcm.toHex()));
}

QString start(const QString &language, int clipId, int rate)
{
	// The leading "T " is play()'s mark for a text message. Whoever sends the message directly has
	// to cut it with mid(2).
	return QStringLiteral("T {\"type\":\"tts_start\",\"language\":\"%1\",\"clipId\":%2,\"sampleRate\":%3}")
		.arg(language)
		.arg(clipId)
		.arg(rate);
}

// The session's target languages: clips of other languages are not taken.
const QJsonArray kTargets = ClientHarness::targetsOf({"es", "fr", "e1", "zh-Hant-TW", "abcdefghijk"});

QString end(const QString &language)
{
	return QStringLiteral("T {\"type\":\"tts_end\",\"language\":\"%1\"}").arg(language);
}

}

// Each test drives a real client through a harness server and compares the chunks it emits, as
// text, with the exact list expected. A missing, extra or reordered chunk therefore fails the
// test.
class TestWsClientClips : public QObject {
	Q_OBJECT

private slots:
	// Registered before the first test, so that a spy on stateChanged can store the state and the
	// test can read it back as a WsState.
	void initTestCase() { qRegisterMetaType<WsState>("WsState"); }
	void clipAssembly_data();
	void clipAssembly();
	void oddByteRunsOnIntoTheNextChunk();
	void clipOfAnImpossibleRateIsRefused_data();
	void clipOfAnImpossibleRateIsRefused();
	void pendingClipsEndWithTheConnection_data();
	void pendingClipsEndWithTheConnection();

private:
	// Needs a harness that is already authenticated, and returns only after the client has worked
	// through the script or the wait has run out.
	QStringList play(ClientHarness &h, const QStringList &script);
};

// Sends the script ("T json" text messages, "B bytes" binary frames) and
// returns the chunks it produced.
QStringList TestWsClientClips::play(ClientHarness &h, const QStringList &script)
{
	QStringList chunks;
	// The test object is the context, which lets the disconnect below find this connection again.
	// The lambda writes to a local list, so it must not stay connected after the return.
	connect(&h.client, &WSClient::ttsAudioReady, this,
		[&](const QString &language, int clipId, const QByteArray &pcm, int rate) {
			chunks.append(describe(language, clipId, pcm, rate));
		});
	for (const QString &step : script) {
		// Any step that doesn't start with "T " is sent as a binary frame.
		if (step.startsWith(QLatin1String("T ")))
			h.server.sendText(step.mid(2));
		else
			h.server.sendBinary(bytesOf(step.mid(2)));
	}
	// An interim transcript serves as the end marker. Messages on one connection arrive in order,
	// so once it shows up, everything sent before it has been handled. The spy exists before the
	// marker is sent and can't miss it.
	QSignalSpy interim(&h.client, &WSClient::transcriptInterim);
	h.server.sendText(QStringLiteral("{\"type\":\"transcript_interim\",\"text\":\"done\"}"));
	// A timeout only warns. The chunks collected so far are still returned, and the caller's
	// comparison decides.
	if (!interim.wait())
		qWarning("the script was not played to its end");
	// This cuts every connection from the client to the test object, including one the calling
	// test made itself. A test that must go on listening after play() needs a receiver of its own.
	h.client.disconnect(this);
	return chunks;
}

void TestWsClientClips::clipAssembly_data()
{
	QTest::addColumn<QStringList>("script");
	QTest::addColumn<QStringList>("chunks"); // "language clipId rate hex", "end" for the end mark

	// The first frame carries three PCM bytes: 00 01 goes out and 02 is held until the next frame
	// brings 03, which gives 0203.
	QTest::newRow("whole samples handed on, end mark last")
		<< QStringList{start("es", 7, 22050), "B 02 'es' 00 01 02", "B 02 'es' 03", end("es")}
		<< QStringList{"es 7 22050 0001", "es 7 22050 0203", "es 7 22050 end"};
	// Announcing clip 7 again changes nothing: the held 02 still pairs with 03, and the rate stays
	// 22050 although the repeat says 16000.
	QTest::newRow("same clip announced again keeps its bytes")
		<< QStringList{start("es", 7, 22050), "B 02 'es' 00 01 02", start("es", 7, 16000), "B 02 'es' 03",
			       end("es")}
		<< QStringList{"es 7 22050 0001", "es 7 22050 0203", "es 7 22050 end"};
	// A new clip ends the old one whose "tts_end" was lost, where its audio
	// ended: its odd byte is no whole sample.
	QTest::newRow("new clip ends the old one where its audio ended")
		<< QStringList{start("es", 7, 22050), "B 02 'es' 00 01 02", start("es", 8, 24000), "B 02 'es' 03",
			       end("es")}
		<< QStringList{"es 7 22050 0001", "es 7 22050 end", "es 8 24000 end"};
	QTest::newRow("new clip ends only its own language's")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), start("es", 3, 24000), end("fr"),
			       end("es")}
		<< QStringList{"es 1 24000 end", "fr 2 24000 end", "es 3 24000 end"};
	// An announcement without an id opens clip 0. It must count as a real clip, or clip 5 would
	// start without an end mark for it.
	QTest::newRow("clip 0 is a clip of its own, ended by the next")
		<< QStringList{"T {\"type\":\"tts_start\",\"language\":\"es\"}", "B 00 01", start("es", 5, 24000),
			       "B 02 03", end("es")}
		<< QStringList{"es 0 24000 0001", "es 0 24000 end", "es 5 24000 0203", "es 5 24000 end"};
	QTest::newRow("refused clip has nothing to end")
		<< QStringList{start("es", 7, 0), "B 00 01", start("es", 8, 24000), "B 02 03", end("es")}
		<< QStringList{"es 8 24000 0203", "es 8 24000 end"};
	// An id given as a string and a fractional rate count as absent, so both defaults apply.
	QTest::newRow("defaults: clip 0 at 24000 Hz")
		<< QStringList{"T {\"type\":\"tts_start\",\"language\":\"es\",\"clipId\":\"5\",\"sampleRate\":44.1}",
			       "B 00 01", end("es")}
		<< QStringList{"es 0 24000 0001", "es 0 24000 end"};
	QTest::newRow("first announcement without clip id still sets the rate")
		<< QStringList{"T {\"type\":\"tts_start\",\"language\":\"es\",\"sampleRate\":16000}", "B 00 01",
			       end("es")}
		<< QStringList{"es 0 16000 0001", "es 0 16000 end"};
	// The end without a language closes fr, announced last, and leaves es pending for its own end.
	QTest::newRow("tts_end without language closes the latest clip")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), "B 02 'fr' 00 01",
			       "T {\"type\":\"tts_end\"}", end("es")}
		<< QStringList{"fr 2 24000 0001", "fr 2 24000 end", "es 1 24000 end"};
	QTest::newRow("tts_end for a language without a clip")
		<< QStringList{start("es", 1, 24000), end("de"), end("de")} << QStringList();
	QTest::newRow("closed clip takes no more audio")
		<< QStringList{start("es", 1, 24000), end("es"), "B 02 'es' 00 01", end("es")}
		<< QStringList{"es 1 24000 end"};
	QTest::newRow("no pending clip: frames dropped") << QStringList{"B 02 'es' 00 01", "B 00 01"} << QStringList();
	QTest::newRow("empty frame dropped") << QStringList{start("es", 1, 24000), "B "} << QStringList();
	QTest::newRow("untagged frame, one clip pending")
		<< QStringList{start("es", 3, 24000), "B 00 01 02 03"} << QStringList{"es 3 24000 00010203"};
	// With two clips pending nothing tells whose audio this is, so the frame is dropped rather
	// than guessed at.
	QTest::newRow("untagged frame, two clips pending")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), "B 00 01 02 03"} << QStringList();
	QTest::newRow("tagged frame goes wholly to its language")
		<< QStringList{start("es", 1, 16000), start("fr", 2, 22050), "B 02 'es' 00 01 02 03"}
		<< QStringList{"es 1 16000 00010203"};
	QTest::newRow("frame split at a second header")
		<< QStringList{start("es", 1, 16000), start("fr", 2, 22050), "B 02 'es' 00 01 02 'fr' 04 05"}
		<< QStringList{"es 1 16000 0001", "fr 2 22050 0405"};
	QTest::newRow("interleaved segments, one chunk each")
		<< QStringList{start("es", 1, 16000), start("fr", 2, 22050),
			       "B 02 'es' 00 01 02 'fr' 03 04 02 'es' 05 06"}
		<< QStringList{"es 1 16000 0001", "fr 2 22050 0304", "es 1 16000 0506"};
	// Without a pending de clip, 02 64 65 is ordinary audio, and the es segment runs on to six
	// bytes, or three samples.
	QTest::newRow("tag of a language without a clip is PCM inside a segment")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), "B 02 'es' 00 01 02 'de' 04"}
		<< QStringList{"es 1 24000 000102646504"};
	QTest::newRow("tag of a language without a clip starts an untagged frame")
		<< QStringList{start("es", 1, 24000), "B 02 'de' 00 01 03"} << QStringList{"es 1 24000 026465000103"};
	// A header with nothing after it must not produce an empty chunk, since the receiver would
	// take that for the end of the clip.
	QTest::newRow("header at the very end yields no PCM")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), "B 02 'es' 00 01 02 'fr'",
			       "B 02 'fr' 06 07"}
		<< QStringList{"es 1 24000 0001", "fr 2 24000 0607"};
	// The second pending clip matters here and in the other rows for rejected tags: it makes the
	// frame ambiguous, so it is dropped. With one clip pending, the same bytes would be played as
	// untagged audio.
	QTest::newRow("tags are compared case-sensitively")
		<< QStringList{start("es", 1, 24000), start("fr", 2, 24000), "B 02 'ES' 00 01"} << QStringList();
	QTest::newRow("tag with a digit is no header")
		<< QStringList{start("e1", 1, 24000), start("es", 2, 24000), "B 02 'e1' 00 01"} << QStringList();
	QTest::newRow("ten-letter tag")
		<< QStringList{start("zh-Hant-TW", 4, 24000), start("es", 2, 24000), "B 0a 'zh-Hant-TW' 00 01"}
		<< QStringList{"zh-Hant-TW 4 24000 0001"};
	QTest::newRow("eleven-letter tag is no header")
		<< QStringList{start("abcdefghijk", 4, 24000), start("es", 2, 24000), "B 0b 'abcdefghijk' 00 01"}
		<< QStringList();
	QTest::newRow("clip of a language the session did not ask for is not taken")
		<< QStringList{start("de", 1, 24000), "B 02 'de' 00 01", "B 00 01", end("de")} << QStringList();
	// The de clip isn't taken and doesn't count as pending, so the untagged frame has es as its
	// only candidate.
	QTest::newRow("its untagged audio goes to the only clip taken")
		<< QStringList{start("es", 1, 24000), start("de", 2, 24000), "B 00 01", end("de"), end("es")}
		<< QStringList{"es 1 24000 0001", "es 1 24000 end"};
	// The length byte claims five letters but two follow, so all three bytes are audio: 05 65 goes
	// out and 73 is held.
	QTest::newRow("tag longer than the frame is no header")
		<< QStringList{start("es", 1, 24000), "B 05 'es'"} << QStringList{"es 1 24000 0565"};
}

void TestWsClientClips::clipAssembly()
{
	QFETCH(QStringList, script);
	QFETCH(QStringList, chunks);
	ClientHarness h;
	QVERIFY(h.authenticate(kTargets));
	QCOMPARE(play(h, script), chunks);
	// Dropped frames and refused clips must not cost the connection.
	QCOMPARE(h.client.currentState(), WsState::Connected);
}

void TestWsClientClips::oddByteRunsOnIntoTheNextChunk()
{
	ClientHarness h;
	QVERIFY(h.authenticate(kTargets));
	QByteArray first(1001, Qt::Uninitialized);
	for (int i = 0; i < first.size(); ++i)
		first[i] = static_cast<char>(i * 3 + 1);
	const QByteArray second("\x07\x08\x09", 3);

	QList<QByteArray> received;
	connect(&h.client, &WSClient::ttsAudioReady, this,
		[&](const QString &language, int clipId, const QByteArray &pcm, int rate) {
			// A failed comparison inside the lambda leaves only the lambda. The chunk is then not
			// recorded, and the test is marked as failed.
			QCOMPARE(language, QStringLiteral("es"));
			QCOMPARE(clipId, 7);
			QCOMPARE(rate, 22050);
			received.append(pcm);
		});
	h.server.sendText(start("es", 7, 22050).mid(2));
	// The literal is split because a hex escape takes in every hex digit that follows: written in
	// one piece, the e of "es" would become part of the escape.
	h.server.sendBinary(QByteArray("\x02"
				       "es") +
			    first);
	h.server.sendBinary(QByteArray("\x02"
				       "es") +
			    second);
	h.server.sendText(end("es").mid(2));
	// The 1001 bytes give a chunk of 1000, the byte left over joins the next three for a chunk of
	// 4, and the end mark is the third.
	QTRY_COMPARE(received.size(), 3);
	QCOMPARE(received.at(0), first.left(1000));
	QCOMPARE(received.at(1), first.right(1) + second);
	QVERIFY(received.at(2).isEmpty());

	// The entry is gone: an untagged frame now has no clip to go to.
	received.clear();
	QCOMPARE(play(h, {"B 00 01"}), QStringList());
	QVERIFY(received.isEmpty());
}

void TestWsClientClips::clipOfAnImpossibleRateIsRefused_data()
{
	QTest::addColumn<int>("rate");
	QTest::addColumn<bool>("refused");
	// Both limits are themselves accepted, and 7999 and 192001 are the nearest values outside
	// them.
	QTest::newRow("zero") << 0 << true;
	QTest::newRow("negative") << -24000 << true;
	QTest::newRow("below telephone speech") << 7999 << true;
	QTest::newRow("lowest") << 8000 << false;
	QTest::newRow("highest") << 192000 << false;
	QTest::newRow("absurd") << 192001 << true;
}

void TestWsClientClips::clipOfAnImpossibleRateIsRefused()
{
	QFETCH(int, rate);
	QFETCH(bool, refused);
	ClientHarness h;
	QVERIFY(h.authenticate(kTargets));
	LogCapture log;
	// The refused clip's tag still ends the other language's segment.
	const QStringList chunks = play(h, {start("es", 7, rate), start("fr", 2, 24000),
					    "B 02 'es' 00 01 02 'fr' 03 04", "B 00 05", end("es"), end("fr")});
	const QString warning =
		QStringLiteral("[parlanta-obs] WSClient: refusing speech clip 7 for 'es': sample rate %1 Hz").arg(rate);
	// The untagged 00 05 shows up in neither list. A refused clip still keeps such a frame
	// ambiguous, unlike a clip of a language outside the targets, and its own end gives no end
	// mark.
	QStringList expected{"fr 2 24000 0304", "fr 2 24000 end"};
	if (!refused)
		expected = QStringList{QStringLiteral("es 7 %1 0001").arg(rate), "fr 2 24000 0304",
				       QStringLiteral("es 7 %1 end").arg(rate), "fr 2 24000 end"};
	QCOMPARE(chunks, expected);
	// One warning per refused clip, not another for its audio or its end.
	QCOMPARE(log.count(warning), refused ? 1 : 0);
}

void TestWsClientClips::pendingClipsEndWithTheConnection_data()
{
	QTest::addColumn<QString>("how");
	QTest::addColumn<bool>("reconnects");
	QTest::newRow("the server cuts it") << "abort" << true;
	QTest::newRow("the server closes it") << "close" << true;
	QTest::newRow("the user stops") << "stop" << false;
}

// Mid-clip, the connection ends: every pending clip ends where its audio
// ended, at once, and none of them outlives the connection.
void TestWsClientClips::pendingClipsEndWithTheConnection()
{
	QFETCH(QString, how);
	QFETCH(bool, reconnects);
	ClientHarness h;
	QVERIFY(h.authenticate(kTargets));
	// Every chunk, also those that come outside play().
	QObject listener;
	QStringList chunks;
	connect(&h.client, &WSClient::ttsAudioReady, &listener,
		[&](const QString &language, int clipId, const QByteArray &pcm, int rate) {
			chunks.append(describe(language, clipId, pcm, rate));
		});
	// The es segment has three bytes, so 04 is still held when the connection ends.
	QCOMPARE(play(h, {start("fr", 2, 16000), start("es", 7, 24000), "B 02 'fr' 00 01 02 'es' 02 03 04"}),
		 (QStringList{"fr 2 16000 0001", "es 7 24000 0203"}));
	QCOMPARE(chunks.size(), 2);

	// Created after play(), so that it records only what ending the connection causes.
	QSignalSpy states(&h.client, &WSClient::stateChanged);
	if (how == "abort")
		h.server.abortClient();
	else if (how == "close")
		h.server.closeClient();
	else
		h.client.disconnectFromServer();
	const WsState after = reconnects ? WsState::Reconnecting : WsState::Disconnected;
	QTRY_VERIFY(!states.isEmpty());
	QCOMPARE(states.first().first().value<WsState>(), after);
	// The end marks came with the state change, before any new attempt.
	QCOMPARE(states.size(), 1);
	// The end marks come in a different order from the announcements, where fr was first. The held
	// 04 is not handed on.
	QCOMPARE(chunks.mid(2), (QStringList{"es 7 24000 end", "fr 2 16000 end"}));
	if (!reconnects)
		return;

	// In the next connection nothing of them is pending: their end and audio
	// find no clip, and a new clip plays as usual.
	QVERIFY(h.waitForAuth());
	QVERIFY(h.acceptAuth());
	// The new clip starts with 07 08: the byte held back in the old connection must not slip in
	// front of it.
	QCOMPARE(play(h,
		      {"B 00 01", end("es"), "B 02 'fr' 05 06", start("es", 8, 24000), "B 02 'es' 07 08", end("es")}),
		 (QStringList{"es 8 24000 0708", "es 8 24000 end"}));
}

QTEST_GUILESS_MAIN(TestWsClientClips)
#include "tst_wsclient_clips.moc"
