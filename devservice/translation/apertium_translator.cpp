// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/apertium_translator.h"

#include <utility>

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "common/service_log.h"

namespace {

// Runs a language pair as a pipeline of processes and matches answers to requests purely by order.
// buildStages() turns the mode into linked processes, and start() launches them and tries one
// sentence before translate() accepts work. Each request queues a callback in pending and writes
// to the first stage; onOutput() cuts the last stage's output at NUL bytes and hands each piece to
// the oldest callback. A timeout or an ended stage goes through fail(), which answers everything
// queued with ok=false.
constexpr const char *kModeTool = "apertium-wblank-mode";
constexpr const char *kModesDir = "/usr/share/apertium/modes/";
// The generator's option as `apertium -u` sets it: unknown words unmarked, as a
// caption should show them.
constexpr const char *kGeneratorOption = "-n";
constexpr const char *kGeneratorPlaceholder = "$1";
constexpr const char *kTaggerPlaceholder = "$2";
constexpr int kStartTimeoutMs = 10000;
// A pair that has not answered its first sentence by then will not answer at all.
constexpr int kFirstAnswerTimeoutMs = 3000;
constexpr int kPollMs = 100;
// A warm pair answers in milliseconds; one that has not answered by then hangs.
constexpr int kAnswerTimeoutMs = 2000;
constexpr char kFlush = '\0';

struct PairName {
	const char *source;
	const char *target;
	const char *pair;
};

constexpr PairName kPairs[] = {
	{"en", "es", "eng-spa"},
	{"en", "ca", "eng-cat"},
};

// A caption is one line: the stages read NUL and line ends as boundaries. The
// sentence goes in ended by a full stop and a line end: without them the
// analyser keeps the last word back, and it never comes out.
QByteArray sentenceBytes(const QString &text)
{
	QString sentence = text.simplified();
	// A NUL inside the text would yield an extra answer and shift later translations onto the
	// wrong callbacks.
	sentence.remove(QChar(kFlush));
	// "Hello world" gains a full stop, "Ready?" keeps its own mark, and empty text goes in as just
	// the line end and NUL.
	if (!sentence.isEmpty() && !QStringLiteral(".?!").contains(sentence.back()))
		sentence.append(QLatin1Char('.'));
	return sentence.toUtf8() + '\n' + kFlush;
}

// A stage of a mode file: words split at blanks, single quotes around paths.
QStringList splitStage(const QString &command)
{
	QStringList words;
	QString word;
	bool quoted = false;
	bool inWord = false;
	for (const QChar c : command) {
		if (c == QLatin1Char('\'')) {
			quoted = !quoted;
			// A quote alone starts a word, so '' gives an empty argument, and 'a b'c gives the
			// single word "a bc".
			inWord = true;
		} else if (c.isSpace() && !quoted) {
			if (inWord)
				words.append(std::exchange(word, QString()));
			inWord = false;
		} else {
			word.append(c);
			inWord = true;
		}
	}
	if (inWord)
		words.append(word);
	return words;
}

}

QString ApertiumTranslator::pairFor(const QString &source, const QString &target)
{
	for (const PairName &entry : kPairs) {
		if (source == QLatin1String(entry.source) && target == QLatin1String(entry.target))
			return QString::fromLatin1(entry.pair);
	}
	return QString();
}

ApertiumTranslator::ApertiumTranslator(const QString &pair, QObject *parent)
	: TextTranslator(parent), pairName(pair), answerTimer(new QTimer(this))
{
	answerTimer->setSingleShot(true);
	answerTimer->setInterval(kAnswerTimeoutMs);
	connect(answerTimer, &QTimer::timeout, this, [this] {
		// fail() must come before stopStages(), which clears running: fail() would then return
		// early and the queued callbacks would not be called.
		fail(QStringLiteral("no answer within %1 ms").arg(kAnswerTimeoutMs));
		stopStages();
	});
}

ApertiumTranslator::~ApertiumTranslator()
{
	stopStages();
}

bool ApertiumTranslator::buildStages(QString *error)
{
	QProcess mode;
	mode.start(QString::fromLatin1(kModeTool),
		   {QStringLiteral("-z"), QString::fromLatin1(kModesDir) + pairName + QStringLiteral(".mode")});
	if (!mode.waitForFinished(kStartTimeoutMs) || mode.exitCode() != 0) {
		*error = QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(kModeTool), mode.errorString());
		return false;
	}
	const QStringList commands = QString::fromUtf8(mode.readAllStandardOutput()).split(QLatin1Char('|'));
	for (const QString &command : commands) {
		QStringList arguments = splitStage(command);
		// Placeholders are handled after splitting, as whole words: "prog $1 $2 'x y'" becomes
		// program "prog" with arguments "-n" and "x y".
		arguments.removeAll(QString::fromLatin1(kTaggerPlaceholder));
		for (QString &argument : arguments) {
			if (argument == QLatin1String(kGeneratorPlaceholder))
				argument = QString::fromLatin1(kGeneratorOption);
		}
		if (arguments.isEmpty()) {
			*error = QStringLiteral("empty stage in the %1 mode").arg(pairName);
			return false;
		}
		auto *stage = new QProcess(this);
		stage->setProgram(arguments.takeFirst());
		stage->setArguments(arguments);
		stage->setProcessChannelMode(QProcess::ForwardedErrorChannel);
		// Links must be set before the processes start. Only the last stage's output comes back to
		// this object.
		if (!stages.isEmpty())
			stages.last()->setStandardOutputProcess(stage);
		stages.append(stage);
	}
	return true;
}

bool ApertiumTranslator::start(QString *error)
{
	if (!buildStages(error))
		return false;
	for (QProcess *stage : stages) {
		stage->start();
		if (!stage->waitForStarted(kStartTimeoutMs)) {
			*error = QStringLiteral("cannot start %1: %2").arg(stage->program(), stage->errorString());
			stopStages();
			return false;
		}
	}
	QProcess *last = stages.last();
	QElapsedTimer clock;
	clock.start();
	stages.first()->write(sentenceBytes(QStringLiteral("Good morning.")));
	// No event loop runs yet: the write must be pushed out by hand.
	stages.first()->waitForBytesWritten(kStartTimeoutMs);
	// Waits in slices of at most 100 ms so that the overall limit is checked between them; the
	// answer may arrive in pieces.
	while (!received.contains(kFlush) && clock.elapsed() < kFirstAnswerTimeoutMs) {
		if (last->waitForReadyRead(kPollMs))
			received.append(last->readAllStandardOutput());
	}
	if (!received.contains(kFlush)) {
		*error = QStringLiteral("no answer in null-flush mode within %1 ms").arg(kFirstAnswerTimeoutMs);
		stopStages();
		return false;
	}
	ServiceLog::info("translator %s ready in %lld ms", qUtf8Printable(pairName),
			 static_cast<long long>(clock.elapsed()));
	// Drops the test sentence's answer, which has no callback in pending.
	received.clear();
	running = true;
	// Connected only after the test: the blocking waits above also emit this signal, and
	// onOutput() would take the bytes the loop is looking for.
	connect(last, &QProcess::readyReadStandardOutput, this, &ApertiumTranslator::onOutput);
	for (QProcess *stage : stages) {
		connect(stage, &QProcess::finished, this,
			[this, stage] { fail(QStringLiteral("%1 ended").arg(stage->program())); });
	}
	return true;
}

void ApertiumTranslator::translate(const QString &text, Done done)
{
	if (!running) {
		// Here the callback runs before translate() returns; otherwise it runs later, from
		// onOutput() or fail().
		done(QString(), false);
		return;
	}
	// Queue order must equal write order, since answers carry no number.
	pending.append(std::move(done));
	stages.first()->write(sentenceBytes(text));
	// A running timer is left alone, so a steady flow of new requests cannot put off the timeout
	// of one already waiting.
	if (!answerTimer->isActive())
		answerTimer->start();
}

void ApertiumTranslator::onOutput()
{
	received.append(stages.last()->readAllStandardOutput());
	// One read can hold several answers or part of one: "a", NUL, "b", NUL, "c" delivers a and b
	// and keeps c for the next read.
	for (qsizetype end = received.indexOf(kFlush); end >= 0; end = received.indexOf(kFlush)) {
		const QString translation = QString::fromUtf8(received.left(end)).trimmed();
		received.remove(0, end + 1);
		if (pending.isEmpty())
			continue;
		// The entry leaves the queue before its callback runs, so a callback may call translate()
		// again.
		pending.takeFirst()(translation, true);
	}
	// Each batch of output gives the requests still waiting a fresh 2000 ms.
	if (pending.isEmpty())
		answerTimer->stop();
	else
		answerTimer->start();
}

void ApertiumTranslator::fail(const QString &why)
{
	// Only the first cause is logged; later stages ending find running already false.
	if (!running)
		return;
	running = false;
	answerTimer->stop();
	ServiceLog::error("translator %s stopped (%s); captions carry the recognised text from now on",
			  qUtf8Printable(pairName), qUtf8Printable(why));
	// Taken out of pending first, with running already false: a callback that calls translate() is
	// refused at once instead of joining the list being walked.
	const QList<Done> failed = std::exchange(pending, {});
	for (const Done &done : failed)
		done(QString(), false);
}

void ApertiumTranslator::stopStages()
{
	running = false;
	for (QProcess *stage : stages) {
		// Disconnected before the kill, so a deliberate stop does not come back through fail() as
		// an ended stage.
		stage->disconnect(this);
		stage->kill();
		stage->waitForFinished();
	}
	qDeleteAll(stages);
	stages.clear();
}
