// SPDX-License-Identifier: GPL-2.0-or-later
#include "voices/espeak_synthesizer.h"

#include <QProcess>

#include "common/service_log.h"
#include "common/wav_file.h"

namespace {

// Runs the espeak-ng program once per clip and reads the WAV it prints. Both entry points start it
// through startWithText() and decode with WavFile::parse(): synthesize() returns at once and
// answers by signal from the process's handlers, while synthesizeNow() blocks on a local process
// and returns the result directly.
constexpr const char *kProgram = "espeak-ng";

QStringList argumentsFor(const QString &voice)
{
	return {QStringLiteral("-v"), voice, QStringLiteral("--stdout")};
}

// start() does not wait for the program; QProcess buffers the text and closes the channel once it
// is written. Without the close espeak-ng would keep waiting for input and not finish.
void startWithText(QProcess *process, const QString &voice, const QString &text)
{
	process->start(QString::fromLatin1(kProgram), argumentsFor(voice));
	process->write(text.toUtf8());
	process->closeWriteChannel();
}

}

EspeakSynthesizer::EspeakSynthesizer(const QString &voice, QObject *parent) : SpeechSynthesizer(parent), voice(voice) {}

void EspeakSynthesizer::synthesize(int request, const QString &text)
{
	auto *process = new QProcess(this);
	process->setProcessChannelMode(QProcess::SeparateChannels);
	connect(process, &QProcess::errorOccurred, this, [this, process, request](QProcess::ProcessError error) {
		// No finished() follows a failed start, so this handler answers the request; answering
		// other errors here too could report one request twice.
		if (error != QProcess::FailedToStart)
			return;
		ServiceLog::error("cannot start %s: %s", kProgram, qUtf8Printable(process->errorString()));
		emit synthesized(request, QByteArray(), 0);
		process->deleteLater();
	});
	connect(process, &QProcess::finished, this, [this, process, request](int exitCode, QProcess::ExitStatus) {
		QByteArray pcm;
		int sampleRate = 0;
		QString error;
		// Output is parsed after exit code 0 alone; otherwise error stays empty and the log takes
		// stderr instead.
		if (exitCode != 0 || !WavFile::parse(process->readAllStandardOutput(), &pcm, &sampleRate, &error)) {
			ServiceLog::error("%s -v %s failed (exit %d): %s", kProgram, qUtf8Printable(voice), exitCode,
					  qUtf8Printable(error.isEmpty()
								 ? QString::fromUtf8(process->readAllStandardError())
								 : error));
			pcm.clear();
		}
		emit synthesized(request, pcm, sampleRate);
		process->deleteLater();
	});
	startWithText(process, voice, text);
}

bool EspeakSynthesizer::synthesizeNow(const QString &voice, const QString &text, int timeoutMs, QByteArray *pcm,
				      int *sampleRate, QString *error)
{
	QProcess process;
	startWithText(&process, voice, text);
	// On a timeout the local QProcess kills the program when it is destroyed at return.
	if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit ||
	    process.exitCode() != 0) {
		*error = QStringLiteral("%1 -v %2 failed: %3")
				 .arg(QString::fromLatin1(kProgram), voice,
				      process.errorString() + QString::fromUtf8(process.readAllStandardError()));
		return false;
	}
	return WavFile::parse(process.readAllStandardOutput(), pcm, sampleRate, error);
}
