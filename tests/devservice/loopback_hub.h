// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

class QTcpServer;
class QTcpSocket;

// A model hub of the tests' own on 127.0.0.1, speaking HTTP/1.1 as the real
// one does: a HEAD of /REPO/resolve/REVISION/FILE answers with X-Repo-Commit
// and, for a large file, a redirect to its content with X-Linked-Etag (its
// SHA-256) and X-Linked-Size, for a small one its Git blob hash as ETag; the
// content honours Range. Faults are set per file.
class LoopbackHub : public QObject {
	Q_OBJECT

public:
	static const QString kCommit;

	struct File {
		explicit File(const QByteArray &content = QByteArray(), bool large = false)
			: content(content), large(large)
		{
		}
		QByteArray content;
		bool large = false;
		// The first GETs of the content stop after this many bytes, cut.
		qint64 cutAfter = -1;
		int cuts = 0;
		// Answers a Range with the whole file, as a server that cannot resume does.
		bool ignoreRange = false;
		// The hub announces this SHA-256 instead of the content's.
		QByteArray announcedSha256;
	};

	explicit LoopbackHub(QObject *parent = nullptr);
	bool listen();
	QString endpoint() const;

	void addFile(const QString &repo, const QString &path, const File &file);
	// Every request line seen, with its Range header when it had one ("GET /x bytes=5-").
	QStringList requests() const { return seen; }

private:
	void onConnection();
	void onReadable(QTcpSocket *socket);
	void answer(QTcpSocket *socket, const QByteArray &method, const QString &target, const QByteArray &range);
	void sendContent(QTcpSocket *socket, const QByteArray &method, File &file, const QByteArray &range);

	QTcpServer *server;
	QMap<QString, File> files; // by "REPO/FILE"
	QMap<QTcpSocket *, QByteArray> buffers;
	QStringList seen;
};
