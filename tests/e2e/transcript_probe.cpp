// SPDX-License-Identifier: GPL-2.0-or-later
// A test-only OBS module for the end-to-end checks: while OBS runs it watches
// the Parlanta dock's transcript from inside OBS and appends every new text it
// shows, one line each, to $PARLANTA_TRANSCRIPT_PROBE_OUT.
#include <QFile>
#include <QMainWindow>
#include <QPointer>
#include <QPlainTextEdit>
#include <QTimer>

#include <obs-frontend-api.h>
#include <obs-module.h>

OBS_DECLARE_MODULE()

namespace {

constexpr int kPollMs = 100;
constexpr const char *kTranscriptView = "transcriptView";

QPointer<QTimer> poller;
QString lastText;

void poll()
{
	auto *main = static_cast<QMainWindow *>(obs_frontend_get_main_window());
	auto *view = main ? main->findChild<QPlainTextEdit *>(QLatin1String(kTranscriptView)) : nullptr;
	if (!view)
		return;
	const QString text = view->toPlainText().simplified();
	if (text == lastText)
		return;
	lastText = text;
	QFile out(qEnvironmentVariable("PARLANTA_TRANSCRIPT_PROBE_OUT"));
	if (out.open(QIODevice::Append))
		out.write(text.toUtf8() + '\n');
}

void on_event(enum obs_frontend_event event, void *)
{
	if (event != OBS_FRONTEND_EVENT_FINISHED_LOADING)
		return;
	poller = new QTimer(static_cast<QObject *>(obs_frontend_get_main_window()));
	QObject::connect(poller, &QTimer::timeout, poll);
	poller->start(kPollMs);
}

}

bool obs_module_load()
{
	obs_frontend_add_event_callback(on_event, nullptr);
	return true;
}

void obs_module_unload()
{
	obs_frontend_remove_event_callback(on_event, nullptr);
	// The main window, the timer's parent, may already be gone.
	delete poller.data();
}
