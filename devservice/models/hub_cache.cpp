// SPDX-License-Identifier: GPL-2.0-or-later
#include "models/hub_cache.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSaveFile>

namespace {

// Turns a repository, a revision and a file into paths under one root folder, and keeps the notes
// of which commit a branch stands for. A lookup goes from revision to commit with commitFor(),
// then to a file with snapshotFile(); an empty string means not found at both steps. link() is the
// writing side: it enters a blob into a snapshot, then writes the ref that the next commitFor()
// reads. The object holds only the root, so each lookup sees the disk as it is.
constexpr int kCommitLength = 40;

}

HubCache::HubCache(const QString &root) : rootDir(root) {}

HubCache HubCache::fromEnvironment()
{
	// An empty variable counts as unset and the next one is tried: with only HF_HOME=/data set,
	// the root is /data/hub.
	const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
	const QString hubCache = environment.value(QStringLiteral("HF_HUB_CACHE"));
	if (!hubCache.isEmpty())
		return HubCache(hubCache);
	const QString hfHome = environment.value(QStringLiteral("HF_HOME"));
	if (!hfHome.isEmpty())
		return HubCache(hfHome + QStringLiteral("/hub"));
	QString cacheHome = environment.value(QStringLiteral("XDG_CACHE_HOME"));
	if (cacheHome.isEmpty())
		cacheHome = QDir::homePath() + QStringLiteral("/.cache");
	return HubCache(cacheHome + QStringLiteral("/huggingface/hub"));
}

QString HubCache::repoDir(const QString &repo) const
{
	return rootDir + QStringLiteral("/models--") + QString(repo).replace(QLatin1Char('/'), QStringLiteral("--"));
}

bool HubCache::isCommit(const QString &revision)
{
	// Lower-case and full length only: a shortened hash such as abc123 is taken for a branch name
	// and looked up as a ref.
	static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{%1}$").arg(kCommitLength));
	return hex.match(revision).hasMatch();
}

QString HubCache::commitFor(const QString &repo, const QString &revision) const
{
	if (isCommit(revision))
		return revision;
	QFile ref(repoDir(repo) + QStringLiteral("/refs/") + revision);
	if (!ref.open(QIODevice::ReadOnly))
		return QString();
	// Trimmed because a ref file may end in a newline, which is no part of the commit.
	const QString commit = QString::fromLatin1(ref.readAll()).trimmed();
	return isCommit(commit) ? commit : QString();
}

QString HubCache::snapshotDir(const QString &repo, const QString &commit) const
{
	return repoDir(repo) + QStringLiteral("/snapshots/") + commit;
}

QString HubCache::snapshotFile(const QString &repo, const QString &commit, const QString &file) const
{
	if (commit.isEmpty())
		return QString();
	const QString path = snapshotDir(repo, commit) + QLatin1Char('/') + file;
	// exists() follows the link: a link to a blob that is gone is no file.
	return QFileInfo::exists(path) ? path : QString();
}

QString HubCache::blobPath(const QString &repo, const QString &etag) const
{
	return repoDir(repo) + QStringLiteral("/blobs/") + etag;
}

QString HubCache::incompletePath(const QString &repo, const QString &etag) const
{
	return blobPath(repo, etag) + QStringLiteral(".incomplete");
}

bool HubCache::link(const QString &repo, const QString &revision, const QString &commit, const QString &file,
		    const QString &etag, QString *error) const
{
	const QString snapshot = snapshotDir(repo, commit);
	const QString path = snapshot + QLatin1Char('/') + file;
	const QFileInfo info(path);
	if (!QDir().mkpath(info.absolutePath())) {
		*error = QStringLiteral("cannot make %1").arg(info.absolutePath());
		return false;
	}
	// Relative, as the hub's tools make it, so that the cache can move.
	const QString target = QDir(info.absolutePath()).relativeFilePath(blobPath(repo, etag));
	// QFile::link() does not replace an existing name, so an old or dangling link has to go first;
	// this removes the link, not its blob.
	QFile::remove(path);
	if (!QFile::link(target, path)) {
		*error = QStringLiteral("cannot link %1").arg(path);
		return false;
	}
	if (isCommit(revision))
		return true;
	const QString refs = repoDir(repo) + QStringLiteral("/refs");
	QDir().mkpath(refs);
	// QSaveFile puts the new content in place only on commit(), so a reader finds the old ref or
	// the new one, not half of one.
	QSaveFile ref(refs + QLatin1Char('/') + revision);
	if (!ref.open(QIODevice::WriteOnly) || ref.write(commit.toLatin1()) < 0 || !ref.commit()) {
		*error = QStringLiteral("cannot write the ref %1 of %2").arg(revision, repo);
		return false;
	}
	return true;
}
