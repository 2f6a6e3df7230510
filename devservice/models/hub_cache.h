// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// The standard model cache of the hub's tools, shared with them:
//   ROOT/models--ORG--NAME/blobs/ETAG                 the files' contents
//   ROOT/models--ORG--NAME/snapshots/COMMIT/FILE      links to ../../blobs/ETAG
//   ROOT/models--ORG--NAME/refs/REVISION              the commit of a branch
// ROOT is $HF_HUB_CACHE, else $HF_HOME/hub, else ~/.cache/huggingface/hub.
class HubCache {
public:
	explicit HubCache(const QString &root);
	// The cache the environment names.
	static HubCache fromEnvironment();

	QString root() const { return rootDir; }
	QString repoDir(const QString &repo) const;
	// The commit a revision stands for: itself when it is one, else what its ref
	// says; empty when the cache has not seen it.
	QString commitFor(const QString &repo, const QString &revision) const;
	// The folder of a commit's snapshot, whether it is there or not.
	QString snapshotDir(const QString &repo, const QString &commit) const;
	// The file of a snapshot; empty when the snapshot does not have it.
	QString snapshotFile(const QString &repo, const QString &commit, const QString &file) const;
	QString blobPath(const QString &repo, const QString &etag) const;
	QString incompletePath(const QString &repo, const QString &etag) const;

	// Links a finished blob into the snapshot and notes the revision's commit.
	bool link(const QString &repo, const QString &revision, const QString &commit, const QString &file,
		  const QString &etag, QString *error) const;

	static bool isCommit(const QString &revision);

private:
	QString rootDir;
};
