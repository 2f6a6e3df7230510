// SPDX-License-Identifier: GPL-2.0-or-later
#include <QtTest>

#include "devservice_process.h"
#include "raw_ws_client.h"

namespace {
constexpr int kStartMs = 20000;
constexpr int kWaitMs = 5000;
}

class TestDevServiceBounds : public QObject {
	Q_OBJECT

private slots:
	void probe();
};

void TestDevServiceBounds::probe()
{
	QTemporaryDir dir;
	QFile f(dir.filePath("s.json"));
	QVERIFY(f.open(QIODevice::WriteOnly));
	f.write(R"({"events":[]})");
	f.close();
	DevServiceProcess service;
	QVERIFY(service.start({"--scenario", dir.filePath("s.json"), "--verbose"}, kStartMs));
	RawWsClient client;
	QVERIFY(client.open(service.url(), kWaitMs));
	client.sendAuth(DevServiceProcess::kKey);
	qInfo() << "type" << client.readType(2000) << client.isOpen();
	RawWsClient big;
	QVERIFY(big.open(service.url(), kWaitMs));
	big.announceFrame(RawWsClient::kBinary, 300ll << 20);
	QByteArray chunk(1 << 20, 'a');
	for (int i = 0; i < 8; ++i)
		qInfo() << "write" << big.writeRaw(chunk, 2000) << service.residentBytes() / 1e6;
	QTest::qWait(500);
	qInfo().noquote() << service.log();
}

QTEST_GUILESS_MAIN(TestDevServiceBounds)
#include "tst_dev_service_bounds.moc"
