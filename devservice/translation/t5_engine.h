// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

class T5Model;
class T5Worker;

// One T5 model loaded once and shared by every session and every target
// language (the prompt names the language). The model runs on a thread of its
// own with a fair queue between sessions; this object lives on the protocol
// thread and hands each answer back there.
//
// Threads: everything here is used on the protocol thread only; the worker
// and the model are touched only on the worker thread once it runs.
class T5Engine : public QObject {
	Q_OBJECT

public:
	using Answer = std::function<void(const QString &answer, bool ok)>;

	// repo names the model (e.g. "google-t5/t5-small") for its table of
	// languages; folder holds its config.json, model.safetensors and spiece.model;
	// threads is how many threads its matrix products use (OpenBLAS's pool,
	// which the whole process shares: its threads spin while they wait, so
	// more threads than cores to spare slow everything down).
	T5Engine(const QString &repo, const QString &folder, int threads, QObject *parent);
	~T5Engine() override;

	// Reads the model (a second or so), then starts its thread. Runs before
	// the service listens; false with one line naming the file that failed.
	bool load(QString *error);
	bool isLoaded() const { return loaded != nullptr; }
	QString repo() const { return repoName; }
	// Whether it is loaded and translates into the language (T5Languages).
	bool serves(const QString &code) const;
	qint64 weightBytes() const;

	// A session's place in the fair queue.
	int addSession();
	// Its waiting prompts are dropped and their answers never delivered.
	void removeSession(int session);
	// answer runs on this thread, unless context is deleted first.
	void generate(int session, const QString &prompt, QObject *context, Answer answer);

private:
	struct Pending {
		int session = 0;
		QPointer<QObject> context;
		Answer answer;
	};

	void onAnswered(quint64 job, const QString &answer);

	QString repoName;
	QString folder;
	int threads;
	std::shared_ptr<const T5Model> loaded;
	QThread thread;
	T5Worker *worker = nullptr;
	QHash<quint64, Pending> pending;
	quint64 nextJob = 1;
	int nextSession = 1;
};
