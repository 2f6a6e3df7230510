// SPDX-License-Identifier: GPL-2.0-or-later
#include "server/service_options.h"

#include <algorithm>
#include <cstdio>

#include <QCommandLineParser>
#include <QProcessEnvironment>
#include <QThread>

#include "server/client_link.h"
#include "server/dev_session.h"
#include "server/frame_guard.h"
#include "server/key_throttle.h"

namespace {

// Turns the command line, and an environment variable for the key, into the option members, and
// holds the help text. parse declares the options, reads the arguments, then converts and checks
// the values one after another, ending at the first bad one. It returns true when the program
// should go on; otherwise the caller exits with exitCode, which is 0 after help and 2 after an
// error. Help goes to stdout and errors to stderr, so a script reading stdout never takes an error
// for output.
constexpr const char *kDefaultModelDir = "/usr/share/pocketsphinx/model/en-us";
constexpr const char *kDefaultWhisper = "base";

// Half the cores: the rest stay with OBS and whatever else runs beside it.
int defaultThreads()
{
	// 8 cores give 4 threads; a single core gives 0, which is raised to 1.
	return std::max(1, QThread::idealThreadCount() / 2);
}

// The placeholders %1 to %11 are filled in parse, in the order of the arg calls there, so a new
// one needs its call at the matching place. Other figures are written out, such as the 5 waiting
// keys and the 10 control frames a second, and must be edited here when their constants change.
// The text is read as Latin-1, so other characters would come out garbled.
constexpr const char *kDescription =
	"A stand-in for development, tests and demonstrations that serves the service side of\n"
	"the Parlanta session protocol on 127.0.0.1. It is not the Parlanta cloud service.\n"
	"\n"
	"Modes:\n"
	"  --live (default)   speech recognition (Whisper, or PocketSphinx for English),\n"
	"                     translation (T5, or Apertium) and speech (Piper voices, or\n"
	"                     espeak-ng) of the uplink audio, each language with the neural\n"
	"                     engine whose model is here, else the fallback (--languages).\n"
	"  --scenario FILE    timed messages and faults from a JSON file, for deterministic tests.\n"
	"\n"
	"The key the service accepts comes from --key or the environment variable\n"
	"PARLANTA_DEVSERVICE_KEY; there is no built-in key. Once listening, the service prints\n"
	"one line on stdout: \"listening on ws://127.0.0.1:PORT/ws/audio-pipeline\", after the lines\n"
	"about the models it prepares (as --prepare prints them).\n"
	"\n"
	"Scenario file: {\"handshake\": [\"accept\"|\"refuse\"|\"stall\"|\"stall-auth\", ...],\n"
	"  \"authOk\": {members added to \"auth_ok\"}, \"repeatEvery\": SECONDS,\n"
	"  \"events\": [{\"at\": SECONDS, ...}, ...]}.\n"
	"  \"at\" counts from \"auth_ok\". An event with \"type\" is sent as it is, without \"at\";\n"
	"  \"type\": \"speech\" sends a clip (\"language\", \"clipId\", and \"wav\" or \"text\");\n"
	"  \"fault\": \"drop\" | \"close\" | \"malformed\" (\"text\") | \"oversize\" (\"bytes\", \"binary\").\n"
	"  devservice/README.md gives the whole format.\n"
	"\n"
	"Bounds (devservice/README.md gives the reasons):\n"
	"  sessions            --max-sessions authenticated sessions at once (default 4), each\n"
	"                      with its own recogniser; the next \"auth\" gets \"auth_error\".\n"
	"                      No recogniser is loaded before a right key.\n"
	"  connections         --max-connections open at once (default 64), fewer when the\n"
	"                      open-file limit needs it (3 files each); a new one closes the\n"
	"                      oldest that has not sent \"auth\" once its grace is over (250 ms\n"
	"                      to open, 1000 ms to send \"auth\"), or waits unaccepted while\n"
	"                      every place is in its grace. A failing accept rests the\n"
	"                      listener for a moment instead of spinning.\n"
	"  opening             %1 bytes, within %2 ms of the TCP connection.\n"
	"  auth                within %3 ms of the opening, else closed with 1008; after %4\n"
	"                      wrong keys from an address,\n"
	"                      its keys are checked one per %5 ms (forgotten after %6 s quiet);\n"
	"                      a closed connection gives up its turn; beyond 5 keys waiting\n"
	"                      the one that waited longest gets \"auth_error\".\n"
	"  client frames       masked (RFC 6455), else closed with 1002. Before auth: one text\n"
	"                      message (the \"auth\"), frames and messages up to %7 bytes, a\n"
	"                      binary frame or a second message closed with 1008; after: frames\n"
	"                      %8, messages %9 bytes; larger ones are refused from their header\n"
	"                      and closed with 1009. Control frames: 10 a second, else 1008.\n"
	"  malformed JSON      \"auth_error\" before auth, then closed with 1007.\n"
	"  unread output       a session whose client leaves more than %10 bytes unread, or\n"
	"                      takes nothing for %11 ms, is cut and logged.";

void printOut(const QString &text)
{
	std::fputs(qUtf8Printable(text), stdout);
	// A stdout that is a pipe or a file is buffered in full, so without the flush a reader could
	// wait for text already printed.
	std::fflush(stdout);
}

void printError(const QString &text)
{
	// The text is passed as an argument and not as the format, so a percent sign in what the user
	// typed is printed as it is.
	std::fprintf(stderr, "parlanta-devservice: %s\n", qUtf8Printable(text));
}

}

// The members are filled one by one along the checks, so after false some are set and others are
// not; use them only after true. exitCode is set to 2 before the parsing and is not reset on
// success, so it has a meaning only when the result is false.
bool ServiceOptions::parse(const QStringList &arguments, int *exitCode)
{
	QCommandLineParser parser;
	// Each arg call fills the lowest placeholder still left, so the calls must keep the order of
	// the numbers in the text. The forget time is divided by 1000 because the text gives it in
	// seconds: 60000 ms shows as 60.
	parser.setApplicationDescription(QString::fromLatin1(kDescription)
						 .arg(FrameGuard::kMaxOpeningBytes)
						 .arg(ClientLink::kOpeningTimeoutMs)
						 .arg(DevSession::kAuthTimeoutMs)
						 .arg(KeyThrottle::kFreeWrongKeys)
						 .arg(KeyThrottle::kIntervalMs)
						 .arg(KeyThrottle::kForgetMs / 1000)
						 .arg(ClientLink::kMaxFrameBeforeAuth)
						 .arg(ClientLink::kMaxFrameAfterAuth)
						 .arg(ClientLink::kMaxMessageAfterAuth)
						 .arg(DevSession::kMaxQueuedBytes)
						 .arg(DevSession::kMaxStalledMs));
	const QCommandLineOption helpOption = parser.addHelpOption();
	// Defaults are given as text, so an option left out goes through the same conversion and
	// checks below as one the user typed.
	const QCommandLineOption portOption(
		QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 3002; 0 lets the system choose)."),
		QStringLiteral("port"), QString::number(kDefaultPort));
	const QCommandLineOption keyOption(
		QStringLiteral("key"),
		QStringLiteral(
			"The API key to accept (or PARLANTA_DEVSERVICE_KEY; the environment keeps it out of ps)."),
		QStringLiteral("key"));
	const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
						QStringLiteral("Play the scenario FILE to every session."),
						QStringLiteral("file"));
	// Sets no member: it is tested below only to refuse it together with --scenario.
	const QCommandLineOption liveOption(QStringLiteral("live"),
					    QStringLiteral("Run the local speech pipeline (the default)."));
	const QCommandLineOption recordOption(
		QStringLiteral("record"),
		QStringLiteral("Record each session's uplink audio to FILE (a WAV; FILE.json counts the frames)."),
		QStringLiteral("file"));
	const QCommandLineOption maxTargetsOption(
		QStringLiteral("max-target-languages"),
		QStringLiteral("The \"maxTargetLanguages\" of \"auth_ok\" (default 3)."), QStringLiteral("count"),
		QString::number(kDefaultMaxTargetLanguages));
	const QCommandLineOption sessionsOption(
		QStringLiteral("max-sessions"),
		QStringLiteral("Authenticated sessions at once, each with its own recogniser (default 4)."),
		QStringLiteral("count"), QString::number(kDefaultMaxSessions));
	const QCommandLineOption connectionsOption(
		QStringLiteral("max-connections"),
		QStringLiteral("Open connections at once, authenticated or not (default 64; fewer when the "
			       "open-file limit needs it)."),
		QStringLiteral("count"), QString::number(kDefaultMaxConnections));
	const QCommandLineOption modelOption(QStringLiteral("model-dir"),
					     QStringLiteral("PocketSphinx en-us model folder (default %1).")
						     .arg(QString::fromLatin1(kDefaultModelDir)),
					     QStringLiteral("dir"), QString::fromLatin1(kDefaultModelDir));
	const QCommandLineOption modelsOption(
		QStringLiteral("models"),
		QStringLiteral("A folder of models, read only: DIR/ORG/NAME/FILE, or a hub cache of its own; looked "
			       "in before the hub cache."),
		QStringLiteral("dir"));
	const QCommandLineOption prepareOption(
		QStringLiteral("prepare"),
		QStringLiteral("Fetch what these languages need into the hub cache (the spoken language first, "
			       "e.g. en,es,fr), print what happens, and exit (0 when everything is there)."),
		QStringLiteral("languages"));
	const QCommandLineOption fetchOption(
		QStringLiteral("fetch"),
		QStringLiteral(
			"Fetch the FILEs named after it of the hub repository ORG/NAME into the hub cache, print "
			"the snapshot's folder and exit (0 when every file is there, 1 otherwise)."),
		QStringLiteral("repo"));
	const QCommandLineOption languagesOption(
		QStringLiteral("languages"),
		QStringLiteral("Print the engine of each stage for every language, and exit."));
	// The default is worked out from this machine's cores at each start, so the same command line
	// can give different pools on different machines.
	const QCommandLineOption threadsOption(
		QStringLiteral("threads"),
		QStringLiteral("Threads of the pool every neural model shares (default: half the cores, at least 1)."),
		QStringLiteral("count"), QString::number(defaultThreads()));
	const QCommandLineOption whisperOption(QStringLiteral("whisper"),
					       QStringLiteral("The Whisper model: tiny, base (default) or small."),
					       QStringLiteral("size"), QString::fromLatin1(kDefaultWhisper));
	const QCommandLineOption verboseOption(QStringLiteral("verbose"),
					       QStringLiteral("Log every message sent and received."));
	// Only describes the arguments in the help text; the parser collects positional arguments
	// whether or not they are declared.
	parser.addPositionalArgument(QStringLiteral("file"), QStringLiteral("With --fetch: a file of the repository."),
				     QStringLiteral("[FILE...]"));
	// An option declared above is known to the parser only once it is listed here; left out, it
	// would be reported as unknown when used.
	parser.addOptions({portOption, keyOption, scenarioOption, liveOption, recordOption, maxTargetsOption,
			   sessionsOption, connectionsOption, modelOption, modelsOption, prepareOption, fetchOption,
			   languagesOption, threadsOption, whisperOption, verboseOption});

	*exitCode = 2;
	// parse, unlike process, returns on an error instead of ending the program. The exit code is
	// already 2 at this point, so each failure below only prints its message and returns.
	if (!parser.parse(arguments)) {
		printError(parser.errorText());
		return false;
	}
	// Tested before the values, so that --help works beside a bad one such as --port abc. An
	// unknown option has already failed above.
	if (parser.isSet(helpOption)) {
		printOut(parser.helpText());
		*exitCode = 0;
		return false;
	}
	bool ok = false;
	// toUInt refuses negative numbers and text through ok, which every later conversion overwrites
	// and so must be read straight after each.
	const uint portNumber = parser.value(portOption).toUInt(&ok);
	// The range is checked before the cast to 16 bits, which would turn 65536 into 0, the value
	// that lets the system choose a port.
	if (!ok || portNumber > 65535) {
		printError(QStringLiteral("--port takes a number from 0 to 65535"));
		return false;
	}
	port = static_cast<quint16>(portNumber);
	maxTargetLanguages = parser.value(maxTargetsOption).toInt(&ok);
	// 0 is accepted here, unlike for the sessions and the threads.
	if (!ok || maxTargetLanguages < 0) {
		printError(QStringLiteral("--max-target-languages takes a count"));
		return false;
	}
	maxSessions = parser.value(sessionsOption).toInt(&ok);
	if (!ok || maxSessions < 1) {
		printError(QStringLiteral("--max-sessions takes a count of at least 1"));
		return false;
	}
	maxConnections = parser.value(connectionsOption).toInt(&ok);
	// Needs maxSessions, so it comes after it. The count must be strictly greater, which leaves at
	// least one place for a connection that has not authenticated when the sessions are full: with
	// 4 sessions, 4 connections are refused and 5 accepted. Raising --max-sessions alone to the
	// default connection count fails here too.
	if (!ok || maxConnections <= maxSessions) {
		printError(QStringLiteral("--max-connections takes a count above --max-sessions"));
		return false;
	}
	if (parser.isSet(scenarioOption) && parser.isSet(liveOption)) {
		printError(QStringLiteral("--scenario and --live exclude each other"));
		return false;
	}
	threads = parser.value(threadsOption).toInt(&ok);
	if (!ok || threads < 1) {
		printError(QStringLiteral("--threads takes a count of at least 1"));
		return false;
	}
	whisperSize = parser.value(whisperOption);
	// The comparison is exact and case-sensitive: "Base" is refused.
	if (whisperSize != QLatin1String("tiny") && whisperSize != QLatin1String("base") &&
	    whisperSize != QLatin1String("small")) {
		printError(QStringLiteral("--whisper takes tiny, base or small"));
		return false;
	}
	modelsDir = parser.value(modelsOption);
	listLanguages = parser.isSet(languagesOption);
	// Empty parts are skipped, so "en,,fr" gives en and fr, while "," gives an empty list.
	prepareLanguages = parser.value(prepareOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
	// isSet tells an option given without any code, an error, from one not given at all, which
	// also leaves the list empty.
	if (parser.isSet(prepareOption) && prepareLanguages.isEmpty()) {
		printError(QStringLiteral("--prepare takes language codes, the spoken language first (e.g. en,es,fr)"));
		return false;
	}
	fetchRepo = parser.value(fetchOption);
	fetchFiles = parser.positionalArguments();
	// Needs a slash in the repository and at least one file; the file names are the positional
	// arguments, not part of the option's value.
	if (parser.isSet(fetchOption) && (!fetchRepo.contains(QLatin1Char('/')) || fetchFiles.isEmpty())) {
		printError(QStringLiteral("--fetch takes a repository ORG/NAME, then the files to fetch from it"));
		return false;
	}
	// The option wins over the environment even when its value is empty; the environment is not
	// consulted then, and an empty key is refused below if sessions are to be served.
	key = parser.isSet(keyOption)
		      ? parser.value(keyOption)
		      : QProcessEnvironment::systemEnvironment().value(QString::fromLatin1(kKeyVariable));
	// Preparing or fetching models and listing languages serve no session.
	if (key.isEmpty() && !listLanguages && prepareLanguages.isEmpty() && fetchRepo.isEmpty()) {
		printError(QStringLiteral("no key: pass --key or set PARLANTA_DEVSERVICE_KEY"));
		return false;
	}
	// These are stored as typed; whether the files and folders exist is not checked here.
	scenarioPath = parser.value(scenarioOption);
	recordPath = parser.value(recordOption);
	modelDir = parser.value(modelOption);
	verbose = parser.isSet(verboseOption);
	return true;
}
