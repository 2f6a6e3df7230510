// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <memory>

#include <QCryptographicHash>
#include <QFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "models/hub_cache.h"
#include "models/model_reference.h"

class QNetworkAccessManager;
class QNetworkReply;

// Fetches models by name from the hub ($HF_ENDPOINT, default
// https://huggingface.co) into the hub cache, one file after another: each
// file's commit, ETag and size are asked first (a HEAD at
// ENDPOINT/REPO/resolve/REVISION/FILE), then its content is fetched, resumed
// with a Range from its .incomplete file when a fetch was cut off, and its
// size and checksum (the SHA-256 of a large file, the Git blob hash of a small
// one, and the reference's own where it has one) are checked before it is
// linked into the snapshot. A file that fails leaves its model missing; the
// others go on.
class ModelFetcher : public QObject {
	Q_OBJECT

public:
	static constexpr const char *kDefaultEndpoint = "https://huggingface.co";
	// Tries of one file's content, cut off each time, before it is given up.
	static constexpr int kMaxAttempts = 3;
	// No byte for this long ends a request.
	static constexpr int kTransferTimeoutMs = 30000;

	explicit ModelFetcher(const HubCache &cache, QObject *parent = nullptr);
	// The hub; the endpoint the environment names otherwise.
	void setEndpoint(const QUrl &endpoint) { hub = endpoint; }
	static QUrl endpointFromEnvironment();

	// Fetches what of the models is not in the cache yet; finished() follows the last.
	void fetch(const QList<ModelReference> &models);

signals:
	void progress(const QString &repo, const QString &file, qint64 received, qint64 total);
	void ready(const QString &repo);
	void missing(const QString &repo, const QString &reason);
	void finished();

private:
	struct Remote {
		QString commit;
		QString etag;
		qint64 size = -1;
		QUrl location;
	};

	void nextModel();
	void nextFile();
	void ask();
	void onAsked(QNetworkReply *reply);
	void download();
	void onMetaData();
	void onData();
	void onDownloaded();
	QString checkContent();
	bool finishFile(QString *error);
	void fail(const QString &reason);

	QUrl fileUrl() const;
	const ModelReference &model() const { return queue.first(); }
	const ModelFile &file() const { return model().files.at(fileIndex); }

	HubCache cache;
	QUrl hub;
	QNetworkAccessManager *network;
	QList<ModelReference> queue;
	int fileIndex = 0;
	Remote remote;
	QPointer<QNetworkReply> reply;
	std::unique_ptr<QFile> partial;
	qint64 received = 0;
	qint64 reported = 0;
	int attempts = 0;
	bool resuming = false;
};
