// SPDX-License-Identifier: GPL-2.0-or-later
// The model fetcher against a hub of the test's own on loopback: files land in
// the hub cache's layout, a cut-off fetch is resumed or started again, a wrong
// checksum, a missing file and an unreachable hub leave nothing behind but one
// reason, --prepare says it all on stdout, and --fetch prints the snapshot
// that the benchmarks' scripts read.
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "loopback_hub.h"
#include "models/hub_cache.h"
#include "models/model_fetcher.h"
#include "models/model_store.h"
#include "server/service_options.h"

namespace {

// Bounds the in-process fetches and the runs of the service alike, so that a hang ends as a failed
// check.
constexpr int kFetchTimeoutMs = 20000;
const QString kRepo = QStringLiteral("test-org/tiny-model");
const QString kSmall = QStringLiteral("config.json");
// The folder in the name is deliberate: the file's link in the snapshot sits one level deeper than
// that of config.json.
const QString kLarge = QStringLiteral("onnx/model.onnx");
// 3,145,745 bytes, more than three pieces of 1,000,000: a fetch cut off on each of three attempts
// is still short of the end. A smaller size would break the row of resumesACutOffFetch() that
// gives up.
constexpr qint64 kLargeBytes = 3 * 1024 * 1024 + 17;

// The seed is fixed, so each run gets the same bytes and hence the same checksums and blob names.
// The array may start uninitialized because the loop writes each byte.
QByteArray randomBytes(qint64 count)
{
	QByteArray bytes(count, Qt::Uninitialized);
	QRandomGenerator generator(29);
	for (char &byte : bytes)
		byte = static_cast<char>(generator.bounded(256));
	return bytes;
}

// Lower-case hex, 64 characters, the form in which the cache names the large file's blob.
QByteArray sha256(const QByteArray &content)
{
	return QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
}

// The order of the files counts: refusesAWrongChecksum() reaches the large one as files[1], and
// fetchesIntoTheCacheLayout() expects the last progress report to be about it.
ModelReference reference()
{
	ModelReference model;
	model.repo = kRepo;
	model.files = {ModelFile{kSmall, -1, QByteArray()}, ModelFile{kLarge, -1, QByteArray()}};
	return model;
}

// A file that cannot be opened reads as empty, so comparing with content that is not empty also
// proves that the file is there.
QByteArray readAll(const QString &path)
{
	QFile file(path);
	return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Paths below the cache's folder, without the ones the check does not care about.
QStringList listing(const QString &root)
{
	QStringList paths;
	// System makes the iterator list links whose target is gone, and Hidden the dot files, so
	// leftovers of either kind show up in the comparison.
	QDirIterator it(root, QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
	while (it.hasNext())
		paths.append(QDir(root).relativeFilePath(it.next()));
	// The iterator promises no order; sorting lets the tests compare whole lists.
	paths.sort();
	return paths;
}

}

class TestModelFetcher : public QObject {
	Q_OBJECT

private slots:
	// Qt Test calls this before each test function and each data row, so every row starts with an
	// empty cache and a hub with no requests counted.
	void init();
	void fetchesIntoTheCacheLayout();
	void resumesACutOffFetch_data();
	void resumesACutOffFetch();
	void refusesAWrongChecksum_data();
	void refusesAWrongChecksum();
	void namesAMissingFile();
	void namesAnUnreachableHub();
	void reusesTheCache();
	void prepareReportsOnStdout();
	void fetchPrintsTheSnapshot_data();
	void fetchPrintsTheSnapshot();
	void languagesSayWhichEngineServes();

private:
	// An exitCode still at -1 means that the service did not finish in time.
	struct Run {
		int exitCode = -1;
		QString out;
		QString log;
	};
	// The service with the hub cache in dir and the loopback hub, its events running meanwhile.
	Run runService(const QStringList &arguments);
	// Each entry of missing is "repo: reason". lastReceived keeps just the latest progress report,
	// whichever file it was about.
	struct Outcome {
		QStringList ready;
		QStringList missing;
		qint64 lastReceived = 0;
	};
	Outcome fetch(const ModelReference &model, const QString &endpoint);

	// The root of the hub cache. Held by pointer so that init() can replace it, which also deletes
	// the folder of the test before.
	std::unique_ptr<QTemporaryDir> dir;
	std::unique_ptr<LoopbackHub> hub;
	QByteArray small;
	QByteArray large;
};

void TestModelFetcher::init()
{
	dir = std::make_unique<QTemporaryDir>();
	hub = std::make_unique<LoopbackHub>();
	// A failed check here makes Qt Test skip the test function, so none runs against a hub that is
	// not listening.
	QVERIFY(hub->listen());
	small = QByteArray("{\"d_model\": 384}\n");
	large = randomBytes(kLargeBytes);
	hub->addFile(kRepo, kSmall, LoopbackHub::File(small));
	hub->addFile(kRepo, kLarge, LoopbackHub::File(large, true));
}

// Turns the fetcher's signals into one result: it starts the fetch, runs this thread's events
// until finished arrives, and returns what was collected. The hub answers in those same events, so
// a blocking wait would starve it.
TestModelFetcher::Outcome TestModelFetcher::fetch(const ModelReference &model, const QString &endpoint)
{
	ModelFetcher fetcher(HubCache(dir->path()));
	fetcher.setEndpoint(QUrl(endpoint));
	Outcome outcome;
	connect(&fetcher, &ModelFetcher::ready, this, [&outcome](const QString &repo) { outcome.ready.append(repo); });
	connect(&fetcher, &ModelFetcher::missing, this, [&outcome](const QString &repo, const QString &reason) {
		outcome.missing.append(repo + ": " + reason);
	});
	connect(&fetcher, &ModelFetcher::progress, this,
		[&outcome](const QString &, const QString &, qint64 received, qint64) {
			outcome.lastReceived = received;
		});
	// Has to exist before fetch() is called, or a finished signal sent from within that call would
	// be missed.
	QSignalSpy finished(&fetcher, &ModelFetcher::finished);
	fetcher.fetch({model});
	// The spy is looked at first because wait() counts only signals still to come: after an early
	// finish it would sit out the full 20 seconds. A timeout just warns; the outcome then names no
	// repo as ready or missing, and the callers' checks fail on that.
	if (finished.isEmpty() && !finished.wait(kFetchTimeoutMs))
		qWarning("the fetch did not finish");
	return outcome;
}

void TestModelFetcher::fetchesIntoTheCacheLayout()
{
	const Outcome outcome = fetch(reference(), hub->endpoint());
	QCOMPARE(outcome.missing, QStringList());
	QCOMPARE(outcome.ready, QStringList{kRepo});
	// The large file is the last in the reference, so the last report must give its full length.
	QCOMPARE(outcome.lastReceived, kLargeBytes);
	const QString repoDir = QStringLiteral("models--test-org--tiny-model");
	const QString snapshot = repoDir + QStringLiteral("/snapshots/") + LoopbackHub::kCommit;
	// The small file's blob is named as git names a blob: the SHA-1 of "blob ", the size, a zero
	// byte and the content, here "blob 17", the zero byte and the 17 bytes of JSON. The large
	// file's blob goes by its plain SHA-256.
	const QByteArray smallBlob = QCryptographicHash::hash("blob " + QByteArray::number(small.size()) + '\0' + small,
							      QCryptographicHash::Sha1)
					     .toHex();
	// Comparing the whole listing also proves that no partial file is left. The list is sorted, so
	// the two blobs stand in the order of their hashes; changing the seed or either content may
	// swap them.
	QCOMPARE(listing(dir->path()),
		 (QStringList{repoDir + "/blobs/" + QString::fromLatin1(sha256(large)),
			      repoDir + "/blobs/" + QString::fromLatin1(smallBlob), repoDir + "/refs/main",
			      snapshot + "/config.json", snapshot + "/onnx/model.onnx"}));
	// symLinkTarget() resolves the link to an absolute path, whereas readSymLink() below returns
	// the text stored in it.
	QCOMPARE(QFileInfo(dir->filePath(snapshot + "/onnx/model.onnx")).symLinkTarget(),
		 dir->filePath(repoDir + "/blobs/" + QString::fromLatin1(sha256(large))));
	// Relative, as the hub's own tools link them.
	QCOMPARE(QFileInfo(dir->filePath(snapshot + "/config.json")).readSymLink(),
		 QStringLiteral("../../blobs/") + QString::fromLatin1(smallBlob));
	// The commit alone, with no line break after it.
	QCOMPARE(readAll(dir->filePath(repoDir + "/refs/main")), LoopbackHub::kCommit.toLatin1());
	QCOMPARE(readAll(dir->filePath(snapshot + "/onnx/model.onnx")), large);
	const QMap<QString, QString> paths = ModelStore(QString(), HubCache(dir->path())).locate(reference());
	QCOMPARE(readAll(paths.value(kSmall)), small);
}

// requests holds the GETs for the large file's content that the hub must see, in order, each with
// its Range when one is sent.
void TestModelFetcher::resumesACutOffFetch_data()
{
	QTest::addColumn<int>("cuts");
	QTest::addColumn<bool>("ignoreRange");
	QTest::addColumn<QStringList>("requests");
	const QString cdn = QStringLiteral("GET /cdn/") + kRepo + QLatin1Char('/') + kLarge;
	const QString resume = cdn + QStringLiteral(" bytes=1000000-");
	QTest::newRow("cut once, resumed with a Range") << 1 << false << QStringList{cdn, resume};
	// The requests are the same as in the row above, as the fetcher learns only from the answer
	// that its Range was ignored. It must then drop the first 1,000,000 bytes rather than append
	// the whole file to them.
	QTest::newRow("cut once, the hub cannot resume: fetched again whole") << 1 << true << QStringList{cdn, resume};
	// The three attempts start at 0, 1,000,000 and 2,000,000 and leave 3,000,000 bytes. The list
	// is written out for a kMaxAttempts of 3; another value needs another list.
	QTest::newRow("cut every time: given up, the piece kept for the next fetch")
		<< ModelFetcher::kMaxAttempts << false
		<< QStringList{cdn, resume, cdn + QStringLiteral(" bytes=2000000-")};
	// Zero cuts tells the test to lay down a piece itself before it fetches.
	QTest::newRow("a piece from an earlier fetch, resumed") << 0 << false << QStringList{resume};
}

void TestModelFetcher::resumesACutOffFetch()
{
	QFETCH(int, cuts);
	QFETCH(bool, ignoreRange);
	QFETCH(QStringList, requests);
	constexpr qint64 kCutAfter = 1000000;
	LoopbackHub::File file(large, true);
	// Counted anew for each answer, not from the start of the file: three cut answers add up to
	// three times this.
	file.cutAfter = kCutAfter;
	file.cuts = cuts;
	file.ignoreRange = ignoreRange;
	hub->addFile(kRepo, kLarge, file);
	// The piece is named after the checksum of the finished content, which is why the test can
	// work out its path before any fetch.
	const QString piece = HubCache(dir->path()).incompletePath(kRepo, QString::fromLatin1(sha256(large)));
	if (cuts == 0) {
		// The cache is still empty, and opening a QFile does not create the folders above it.
		QDir().mkpath(QFileInfo(piece).absolutePath());
		// Leaving the block closes the file, so the bytes are written out before the fetch looks
		// for them.
		QFile earlier(piece);
		QVERIFY(earlier.open(QIODevice::WriteOnly));
		earlier.write(large.left(kCutAfter));
	}

	const Outcome outcome = fetch(reference(), hub->endpoint());
	// Leaves out the hub's other requests, such as those for the small file.
	QStringList contentRequests = hub->requests().filter(QStringLiteral("GET /cdn/"));
	QCOMPARE(contentRequests, requests);
	if (cuts == ModelFetcher::kMaxAttempts) {
		QCOMPARE(outcome.ready, QStringList());
		QCOMPARE(outcome.missing.size(), 1);
		QVERIFY2(outcome.missing.first().contains(QStringLiteral("cut off")),
			 qPrintable(outcome.missing.first()));
		// What the three attempts brought is kept, so that a later fetch can go on from there.
		QCOMPARE(QFileInfo(piece).size(), 3 * kCutAfter);
		return;
	}
	QCOMPARE(outcome.missing, QStringList());
	QCOMPARE(outcome.ready, QStringList{kRepo});
	QVERIFY(!QFileInfo::exists(piece));
	// Comparing the content catches a piece joined at the wrong offset, which the list of requests
	// would not show.
	QCOMPARE(readAll(ModelStore(QString(), HubCache(dir->path())).locate(reference()).value(kLarge)), large);
}

// Each row falsifies one of the two sources of a checksum. said is the wording by which the reason
// tells which of them disagreed.
void TestModelFetcher::refusesAWrongChecksum_data()
{
	QTest::addColumn<QByteArray>("announced");
	QTest::addColumn<QByteArray>("expected");
	QTest::addColumn<QString>("said");
	QTest::newRow("the hub's SHA-256") << QByteArray(64, 'a') << QByteArray() << QStringLiteral("the hub says");
	QTest::newRow("the reference's SHA-256") << QByteArray() << QByteArray(64, 'b') << QStringLiteral("expected");
}

void TestModelFetcher::refusesAWrongChecksum()
{
	QFETCH(QByteArray, announced);
	QFETCH(QByteArray, expected);
	QFETCH(QString, said);
	LoopbackHub::File file(large, true);
	file.announcedSha256 = announced;
	hub->addFile(kRepo, kLarge, file);
	ModelReference model = reference();
	model.files[1].sha256 = expected;
	const Outcome outcome = fetch(model, hub->endpoint());
	QCOMPARE(outcome.ready, QStringList());
	QCOMPARE(outcome.missing.size(), 1);
	QVERIFY2(outcome.missing.first().contains(kLarge) && outcome.missing.first().contains(said),
		 qPrintable(outcome.missing.first()));
	// The small file came first and stays; the large one left nothing behind.
	const QStringList left = listing(dir->path());
	QCOMPARE(left.filter(QStringLiteral("model.onnx")), QStringList());
	QCOMPARE(left.filter(QStringLiteral(".incomplete")), QStringList());
	// The one blob left is that of config.json.
	QCOMPARE(left.filter(QStringLiteral("/blobs/")).size(), 1);
}

void TestModelFetcher::namesAMissingFile()
{
	ModelReference model = reference();
	// init() gives the hub no such file, so it answers 404. The two files before it can be served,
	// yet the model as a whole must count as missing.
	model.files.append(ModelFile{QStringLiteral("tokenizer.json"), -1, QByteArray()});
	const Outcome outcome = fetch(model, hub->endpoint());
	QCOMPARE(outcome.ready, QStringList());
	QCOMPARE(outcome.missing.size(), 1);
	QVERIFY2(outcome.missing.first().contains(QStringLiteral("HTTP 404 for tokenizer.json")),
		 qPrintable(outcome.missing.first()));
	QVERIFY(!ModelStore(QString(), HubCache(dir->path())).has(model));
}

void TestModelFetcher::namesAnUnreachableHub()
{
	// Listening on port 0 lets the system pick a free port. Once it is closed again, a connection
	// there is refused at once instead of running into a timeout.
	QTcpServer closed;
	QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
	const quint16 port = closed.serverPort();
	closed.close();
	const Outcome outcome = fetch(reference(), QStringLiteral("http://127.0.0.1:%1").arg(port));
	QCOMPARE(outcome.ready, QStringList());
	QCOMPARE(outcome.missing.size(), 1);
	QVERIFY2(outcome.missing.first().startsWith(kRepo + QStringLiteral(": the hub")) &&
			 outcome.missing.first().contains(QStringLiteral("unreachable")),
		 qPrintable(outcome.missing.first()));
	QCOMPARE(listing(dir->path()), QStringList());
}

void TestModelFetcher::reusesTheCache()
{
	QCOMPARE(fetch(reference(), hub->endpoint()).ready, QStringList{kRepo});
	const qsizetype before = hub->requests().size();
	QCOMPARE(fetch(reference(), hub->endpoint()).ready, QStringList{kRepo});
	// Not one request more: the second fetch is answered from disk, without even asking the hub
	// for the current commit.
	QCOMPARE(hub->requests().size(), before);
	// A folder the user names comes first, in the flat layout too.
	QTemporaryDir models;
	// Creates the repo's folder along with onnx, so config.json has a place too.
	QVERIFY(QDir().mkpath(models.filePath(kRepo + "/onnx")));
	for (const QString &name : {kSmall, kLarge}) {
		QFile file(models.filePath(kRepo + QLatin1Char('/') + name));
		QVERIFY(file.open(QIODevice::WriteOnly));
		file.write("own");
	}
	const QMap<QString, QString> paths = ModelStore(models.path(), HubCache(dir->path())).locate(reference());
	// Both places now hold both files, so the path returned shows which one is preferred.
	QCOMPARE(paths.value(kLarge), models.filePath(kRepo + QLatin1Char('/') + kLarge));
}

// Runs the real program to its end. The environment is inherited and then pinned: the cache and
// the endpoint point at this test's own, and a variable set on the developer's machine that would
// change the outcome is removed.
TestModelFetcher::Run TestModelFetcher::runService(const QStringList &arguments)
{
	QProcess service;
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert(QStringLiteral("HF_HUB_CACHE"), dir->path());
	environment.insert(QStringLiteral("HF_ENDPOINT"), hub->endpoint());
	environment.remove(QStringLiteral("HF_HUB_OFFLINE"));
	// With the key taken out, a run that succeeds proves that --fetch needs none.
	environment.remove(QString::fromLatin1(ServiceOptions::kKeyVariable));
	service.setProcessEnvironment(environment);
	service.start(QStringLiteral(PARLANTA_DEVSERVICE_PATH), arguments);
	// The hub answers on this thread: wait with its events running.
	QSignalSpy finished(&service, &QProcess::finished);
	Run run;
	// On a timeout the default Run goes back, and QProcess kills the service when it is destroyed.
	if (!finished.wait(kFetchTimeoutMs))
		return run;
	run.exitCode = service.exitCode();
	run.out = QString::fromUtf8(service.readAllStandardOutput());
	run.log = QString::fromUtf8(service.readAllStandardError());
	return run;
}

void TestModelFetcher::fetchPrintsTheSnapshot_data()
{
	QTest::addColumn<QStringList>("files");
	QTest::addColumn<bool>("complete");
	QTest::newRow("small and large") << QStringList{kSmall, kLarge} << true;
	QTest::newRow("one not served") << QStringList{kSmall, QStringLiteral("tokenizer.json")} << false;
}

// What tools/commands.sh and the anchor script read: the snapshot's folder alone
// on stdout, needing no key, and a second call answered from the cache.
void TestModelFetcher::fetchPrintsTheSnapshot()
{
	QFETCH(QStringList, files);
	QFETCH(bool, complete);
	const Run first = runService(QStringList{QStringLiteral("--fetch"), kRepo} + files);
	const QString snapshot = HubCache(dir->path()).snapshotDir(kRepo, LoopbackHub::kCommit);
	if (!complete) {
		QCOMPARE(first.exitCode, 1);
		// config.json could be fetched, but stdout must stay empty, so a script that reads it does
		// not take an incomplete snapshot for a good one.
		QCOMPARE(first.out, QString());
		QVERIFY2(first.log.contains(QStringLiteral("cannot fetch %1: %2 answered HTTP 404 for tokenizer.json")
						    .arg(kRepo, hub->endpoint())),
			 qPrintable(first.log));
		return;
	}
	QCOMPARE(first.exitCode, 0);
	QCOMPARE(first.out, snapshot + QLatin1Char('\n'));
	QCOMPARE(readAll(snapshot + QLatin1Char('/') + kSmall), small);
	QCOMPARE(readAll(snapshot + QLatin1Char('/') + kLarge), large);
	// Taken after the first run, so the comparison at the end counts just what the second one
	// asked.
	const qsizetype asked = hub->requests().size();
	const Run again = runService(QStringList{QStringLiteral("--fetch"), kRepo} + files);
	QCOMPARE(again.exitCode, 0);
	QCOMPARE(again.out, first.out);
	QCOMPARE(hub->requests().size(), asked);
}

// The command line the plug-in reads: one line per event on stdout, and the exit code.
void TestModelFetcher::prepareReportsOnStdout()
{
	QProcess service;
	QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	environment.insert(QStringLiteral("HF_HUB_CACHE"), dir->path());
	environment.insert(QStringLiteral("HF_ENDPOINT"), hub->endpoint());
	environment.remove(QStringLiteral("HF_HUB_OFFLINE"));
	service.setProcessEnvironment(environment);
	// The hub has no files for this Whisper model, so preparing it must fail. The test does not
	// create the folder "none", so no model of the machine's own is picked up from there.
	service.start(QStringLiteral(PARLANTA_DEVSERVICE_PATH),
		      {QStringLiteral("--prepare"), QStringLiteral("en,es"), QStringLiteral("--whisper"),
		       QStringLiteral("tiny"), QStringLiteral("--model-dir"), dir->filePath(QStringLiteral("none"))});
	// The hub answers on this thread: wait with its events running.
	QSignalSpy finished(&service, &QProcess::finished);
	QVERIFY(finished.wait(kFetchTimeoutMs));
	QCOMPARE(service.exitCode(), 1);
	const QStringList lines = QString::fromUtf8(service.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
	// contains() on a list matches whole lines, so these checks pin the exact wording that the
	// plug-in parses, though not the order of the lines.
	QVERIFY2(lines.contains(QStringLiteral("missing Xenova/whisper-tiny ") + hub->endpoint() +
				QStringLiteral(" answered HTTP 404 for onnx/encoder_model.onnx")),
		 qPrintable(lines.join('\n')));
	QVERIFY2(lines.contains(QStringLiteral("fallback en recognition none")), qPrintable(lines.join('\n')));
	QVERIFY2(lines.contains(QStringLiteral("fallback es translation apertium")), qPrintable(lines.join('\n')));
	QVERIFY2(lines.contains(QStringLiteral("fallback es voice espeak")), qPrintable(lines.join('\n')));
	const QString log = QString::fromUtf8(service.readAllStandardError());
	// The log is searched as one text, so here parts of a line are enough.
	QVERIFY2(log.contains(QStringLiteral("model Xenova/whisper-tiny unavailable")) &&
			 log.contains(QStringLiteral("instead: en recognition none")),
		 qPrintable(log));
}

// With nothing in the cache, every language gets the fallbacks or none; a
// Whisper model in a folder of the user's own serves recognition.
void TestModelFetcher::languagesSayWhichEngineServes()
{
	// Unlike the runs above, this one blocks the thread, and the hub could not answer meanwhile.
	// That works because --languages is expected to report from what is on disk.
	const auto languages = [this](const QStringList &extra) {
		QProcess service;
		QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
		environment.insert(QStringLiteral("HF_HUB_CACHE"), dir->path());
		service.setProcessEnvironment(environment);
		service.start(QStringLiteral(PARLANTA_DEVSERVICE_PATH),
			      QStringList{QStringLiteral("--languages"), QStringLiteral("--whisper"),
					  QStringLiteral("tiny"), QStringLiteral("--model-dir"),
					  dir->filePath(QStringLiteral("none"))} +
				      extra);
		service.waitForFinished(kFetchTimeoutMs);
		return QString::fromUtf8(service.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
	};
	const QStringList bare = languages({});
	QVERIFY2(bare.contains(QStringLiteral("language en recognition=none translation=none voice=espeak")),
		 qPrintable(bare.join('\n')));
	QVERIFY2(bare.contains(QStringLiteral("language es recognition=none translation=apertium voice=espeak")),
		 qPrintable(bare.join('\n')));
	QVERIFY2(bare.contains(QStringLiteral("language ja recognition=none translation=none voice=espeak")),
		 qPrintable(bare.join('\n')));
	QTemporaryDir models;
	// The files are created empty: the answer depends on their being there, not on a model that
	// loads.
	for (const char *file :
	     {"onnx/encoder_model.onnx", "onnx/decoder_model_merged.onnx", "config.json", "generation_config.json",
	      "preprocessor_config.json", "vocab.json", "added_tokens.json"}) {
		const QString path =
			models.filePath(QStringLiteral("Xenova/whisper-tiny/") + QString::fromLatin1(file));
		QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
		QFile touched(path);
		QVERIFY(touched.open(QIODevice::WriteOnly));
	}
	const QStringList own = languages({QStringLiteral("--models"), models.path()});
	// Compared with the run before, only recognition changes; the folder brings no translation
	// model or voice.
	QVERIFY2(own.contains(QStringLiteral("language ja recognition=whisper translation=none voice=espeak")),
		 qPrintable(own.join('\n')));
}

// Sets up an application without a GUI: the sockets, processes and spies need its event loop, but
// no display.
QTEST_GUILESS_MAIN(TestModelFetcher)
#include "tst_model_fetcher.moc"
