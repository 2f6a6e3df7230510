// SPDX-License-Identifier: GPL-2.0-or-later
// A session that is killed while a cue is on screen: writes two cues, begins a
// third, says "ready" and waits to be killed.
//   transcript_writer_child FOLDER
#include <cstdio>

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include "captions/transcript_writer.h"

int main(int argc, char **argv)
{
	QCoreApplication app(argc, argv);
	if (argc < 2)
		return 2;
	TranscriptWriter writer(QString::fromLocal8Bit(argv[1]), QDateTime::currentDateTime(), 0);
	const QString track = QStringLiteral("de");
	writer.beginCue(track, QStringLiteral("Erster Satz"));
	QThread::msleep(100);
	writer.beginCue(track, QStringLiteral("Zweiter Satz"));
	QThread::msleep(100);
	writer.endCue(track);
	writer.beginCue(track, QStringLiteral("Dritter Satz, nie beendet"));
	std::puts("ready");
	std::fflush(stdout);
	return app.exec();
}
