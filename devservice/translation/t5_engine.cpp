// SPDX-License-Identifier: GPL-2.0-or-later
#include "translation/t5_engine.h"

#include <algorithm>
#include <utility>

#include <QElapsedTimer>

#include "common/service_log.h"
#include "translation/t5_languages.h"
#include "translation/t5_model.h"
#include "translation/t5_worker.h"

// Carries prompts from the protocol thread to a worker on its own thread and brings the answers
// back. generate() files the callback in pending under a new job number and posts the prompt to
// the worker; the answer returns as a queued call to onAnswered(), which takes the entry out and
// runs the callback. As pending is touched only on the protocol thread, it needs no lock. load()
// has to succeed first: until then there is no worker, and generate() refuses at once.
T5Engine::T5Engine(const QString &repo, const QString &folder, int threads, QObject *parent)
	: QObject(parent), repoName(repo), folder(folder), threads(std::max(1, threads))
{
	thread.setObjectName(QStringLiteral("t5 ") + repo);
}

T5Engine::~T5Engine()
{
	// The worker goes on its own thread as the thread ends (see load()).
	thread.quit();
	// A QThread must not be destroyed while it runs. If load() never started it, this returns at
	// once.
	thread.wait();
}

bool T5Engine::load(QString *error)
{
	QElapsedTimer clock;
	clock.start();
	auto model = std::make_shared<T5Model>();
	if (!model->load(folder, error)) {
		*error = QStringLiteral("the translation model %1 cannot be used: %2").arg(repoName, *error);
		return false;
	}
	// Set before the model goes into loaded, which holds it as const from then on.
	model->useThreads(threads);
	loaded = std::move(model);
	// Each answer comes back as a queued call: no connection outlives the worker's thread.
	worker = new T5Worker(loaded, [this](quint64 job, const QString &answer) {
		QMetaObject::invokeMethod(this, [this, job, answer] { onAnswered(job, answer); }, Qt::QueuedConnection);
	});
	worker->moveToThread(&thread);
	connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
	thread.start();
	ServiceLog::info("translation model %s loaded in %lld ms (%lld MB, %d threads)", qUtf8Printable(repoName),
			 static_cast<long long>(clock.elapsed()), static_cast<long long>(loaded->weightBytes() >> 20),
			 threads);
	return true;
}

bool T5Engine::serves(const QString &code) const
{
	return isLoaded() && T5Languages::serves(repoName, code);
}

qint64 T5Engine::weightBytes() const
{
	return loaded ? loaded->weightBytes() : 0;
}

int T5Engine::addSession()
{
	return nextSession++;
}

void T5Engine::removeSession(int session)
{
	// Erasing the entries silences answers already on their way: onAnswered() then finds no job of
	// that number.
	for (auto entry = pending.begin(); entry != pending.end();) {
		if (entry->session == session)
			entry = pending.erase(entry);
		else
			++entry;
	}
	if (worker)
		QMetaObject::invokeMethod(worker, [w = worker, session] { w->dropSession(session); });
}

void T5Engine::generate(int session, const QString &prompt, QObject *context, Answer answer)
{
	if (!worker) {
		// Here the callback runs before generate() returns.
		answer(QString(), false);
		return;
	}
	const quint64 job = nextJob++;
	pending.insert(job, Pending{session, context, std::move(answer)});
	QMetaObject::invokeMethod(worker, [w = worker, session, job, prompt] { w->enqueue(session, job, prompt); });
}

void T5Engine::onAnswered(quint64 job, const QString &answer)
{
	// An unknown job yields an empty Pending, whose null context stops the call, as does a context
	// deleted meanwhile. An empty answer is reported as a failure.
	const Pending done = pending.take(job);
	if (done.context && done.answer)
		done.answer(answer, !answer.isEmpty());
}
