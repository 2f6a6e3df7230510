// SPDX-License-Identifier: GPL-2.0-or-later
// Closed captions into the host's outputs, in real libobs: only active outputs
// get a caption, and what they get fits one caption of the channel. libobs
// itself reports each caption it takes ("Caption text: ...").
#include <QElapsedTimer>
#include <QtTest>

#include <obs.hpp>

#include "captions/stream_caption_sender.h"
#include "support/log_capture.h"
#include "support/obs_fixture.h"
#include "support/test_output.h"

class TestStreamCaptionSender : public QObject {
	Q_OBJECT

private slots:
	void initTestCase();
	void cleanupTestCase();
	void init();
	void cleanup();

	void onlyActiveOutputsGetTheCaption();
	void nothingIsSentWithoutOutputs();
	void textIsFittedToOneCaption_data();
	void textIsFittedToOneCaption();
	void longTextGoesInPagesOfTheSetRows_data();
	void longTextGoesInPagesOfTheSetRows();
	void streamDelayHoldsTheCaptionsOfThatOutputOnly();

private:
	StreamCaptionSender sender() const;
	QStringList taken() const;

	OBSOutputAutoRelease live;
	OBSOutputAutoRelease idle;
	std::unique_ptr<LogCapture> log;
};

void TestStreamCaptionSender::initTestCase()
{
	// Outputs follow the video even when they carry audio alone.
	QVERIFY(ObsFixture::start(true));
	QVERIFY(ObsFixture::hasVideo());
	TestOutput::registerType();
}

void TestStreamCaptionSender::cleanupTestCase()
{
	ObsFixture::stop();
}

void TestStreamCaptionSender::init()
{
	live = TestOutput::create("live", true);
	idle = TestOutput::create("idle", false);
	QVERIFY(live && idle);
	QTRY_VERIFY(obs_output_active(live));
	log = std::make_unique<LogCapture>();
}

void TestStreamCaptionSender::cleanup()
{
	log.reset();
	obs_output_force_stop(live);
	live = nullptr;
	idle = nullptr;
}

StreamCaptionSender TestStreamCaptionSender::sender() const
{
	return StreamCaptionSender([this] {
		std::vector<OBSOutputAutoRelease> list;
		list.emplace_back(obs_output_get_ref(idle));
		list.emplace_back(obs_output_get_ref(live));
		return list;
	});
}

QStringList TestStreamCaptionSender::taken() const
{
	return TestOutput::captionsTaken(*log);
}

void TestStreamCaptionSender::onlyActiveOutputsGetTheCaption()
{
	const StreamCaptionSender captions = sender();
	QCOMPARE(captions.send(QStringLiteral("Hola a todos"), 2500), 1);
	QCOMPARE(taken(), QStringList{QStringLiteral("Hola a todos")});

	obs_output_force_stop(live);
	QTRY_VERIFY(!obs_output_active(live));
	QCOMPARE(captions.send(QStringLiteral("nadie lo ve"), 2500), 0);
	QCOMPARE(captions.send(QString(), 2500), 0);
	QCOMPARE(taken(), QStringList{QStringLiteral("Hola a todos")});
}

void TestStreamCaptionSender::nothingIsSentWithoutOutputs()
{
	const StreamCaptionSender none([] { return std::vector<OBSOutputAutoRelease>(); });
	QCOMPARE(none.send(QStringLiteral("to no one"), 1800), 0);
	QVERIFY(taken().isEmpty());
}

void TestStreamCaptionSender::textIsFittedToOneCaption_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<QString>("expected");
	const QString words = QStringLiteral("Twenty-nine characters here. ").repeated(6);
	QTest::newRow("short text unchanged")
		<< QStringLiteral("¿Qué tal? — ¡Bien!") << QStringLiteral("¿Qué tal? — ¡Bien!");
	QTest::newRow("line breaks folded")
		<< QStringLiteral("one\ntwo\r\n  three ") << QStringLiteral("one two three");
	QTest::newRow("long text cut at a word")
		<< words << QStringLiteral("Twenty-nine characters here. ").repeated(4) + QStringLiteral("Twenty-nine");
	QTest::newRow("one long word cut at the limit")
		<< QString(200, QLatin1Char('x')) << QString(128, QLatin1Char('x'));
	// "é" is two bytes: 64 of them fill the channel exactly, a 65th would not fit.
	QTest::newRow("never inside a character") << QStringLiteral("a") + QString(100, QChar(0x00E9))
						  << QStringLiteral("a") + QString(63, QChar(0x00E9));
}

void TestStreamCaptionSender::textIsFittedToOneCaption()
{
	QFETCH(QString, text);
	QFETCH(QString, expected);
	const QByteArray fitted = StreamCaptionSender::fitToChannel(text);
	QVERIFY(fitted.size() <= StreamCaptionSender::kChannelBytes);
	QCOMPARE(QString::fromUtf8(fitted), expected);
}

void TestStreamCaptionSender::longTextGoesInPagesOfTheSetRows_data()
{
	QTest::addColumn<QString>("text");
	QTest::addColumn<int>("rows");
	QTest::addColumn<QStringList>("pages");
	const QString line = QStringLiteral("Twenty-nine characters here.");
	const QString words = (line + QLatin1Char(' ')).repeated(6);
	const QString twoRows = line + QLatin1Char(' ') + line;
	QTest::newRow("short text unchanged")
		<< QStringLiteral("¿Qué tal? — ¡Bien!") << 2 << QStringList{QStringLiteral("¿Qué tal? — ¡Bien!")};
	QTest::newRow("line breaks folded")
		<< QStringLiteral("one\ntwo\r\n  three ") << 2 << QStringList{QStringLiteral("one two three")};
	QTest::newRow("two rows of 32 columns a page") << words << 2 << QStringList{twoRows, twoRows, twoRows};
	QTest::newRow("four rows a page") << words << 4 << QStringList{twoRows + QLatin1Char(' ') + twoRows, twoRows};
	QTest::newRow("one long word cut at each row")
		<< QString(200, QLatin1Char('x')) << 2
		<< QStringList{QString(32, 'x') + ' ' + QString(32, 'x'), QString(32, 'x') + ' ' + QString(32, 'x'),
			       QString(32, 'x') + ' ' + QString(32, 'x'), QString(8, 'x')};
	// "é" is two bytes: four rows of them are more than the channel holds.
	QTest::newRow("a page beyond the channel is cut, never inside a character")
		<< QStringLiteral("a") + QString(100, QChar(0x00E9)) << 4
		<< QStringList{QStringLiteral("a") + QString(31, QChar(0x00E9)) + ' ' + QString(32, QChar(0x00E9))};
}

// Each page is one caption, which libobs shows after the one before.
void TestStreamCaptionSender::longTextGoesInPagesOfTheSetRows()
{
	QFETCH(QString, text);
	QFETCH(int, rows);
	QFETCH(QStringList, pages);
	StreamCaptionSender captions = sender();
	captions.setRows(rows);

	QCOMPARE(captions.send(text, 3000), 1);

	QCOMPARE(taken(), pages);
	for (const QString &page : std::as_const(pages))
		QVERIFY(page.toUtf8().size() <= StreamCaptionSender::kChannelBytes);
}

// The stream runs the set delay behind the picture it is given: its caption
// waits as long, while the recording, which has no delay, takes it at once.
// libobs takes a delay only on an encoded output, so this raw one says it
// has OBS's delay as the streaming output would.
void TestStreamCaptionSender::streamDelayHoldsTheCaptionsOfThatOutputOnly()
{
	constexpr uint32_t kDelaySec = 5;
	OBSOutputAutoRelease recording = TestOutput::create("recording", true);
	QTRY_VERIFY(obs_output_active(recording));
	QObject owner;
	const StreamCaptionSender captions(
		[this, &recording] {
			std::vector<OBSOutputAutoRelease> list;
			list.emplace_back(obs_output_get_ref(live));
			list.emplace_back(obs_output_get_ref(recording));
			return list;
		},
		&owner,
		[this](obs_output_t *output) {
			return output == live.Get() ? kDelaySec : StreamCaptionSender::outputDelay(output);
		});
	QElapsedTimer clock;
	clock.start();

	QCOMPARE(captions.send(QStringLiteral("Hola a todos"), 2500), 2);

	QCOMPARE(taken(), QStringList{QStringLiteral("Hola a todos")});
	QTRY_COMPARE_WITH_TIMEOUT(taken().size(), 2, int(kDelaySec) * 1000 + 2000);
	const qint64 heldMs = clock.elapsed();
	QVERIFY2(heldMs >= kDelaySec * 1000 - 50 && heldMs <= kDelaySec * 1000 + 1000,
		 qPrintable(QString::number(heldMs)));
	obs_output_force_stop(recording);
}

QTEST_GUILESS_MAIN(TestStreamCaptionSender)
#include "tst_stream_caption_sender.moc"
