#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Fetches files of a model repository into the Hugging Face hub cache.

    fetch-hub-files.py REPO FILE...

Each FILE lands where the huggingface_hub client would put it, under
$HF_HOME/hub (default ~/.cache/huggingface/hub):
models--ORG--NAME/blobs/ETAG, linked from snapshots/REVISION/FILE, with
refs/main naming the revision. A file already in a snapshot is not fetched
again, so that a run without a network after the first one still succeeds.
The download's checksum is the hub's ETag: the SHA-256 of a large (LFS) file,
the git blob hash of a small one. HF_ENDPOINT is honoured. Exits 1 when a
file cannot be had.
"""

import glob
import hashlib
import os
import sys
import urllib.error
import urllib.request

CHUNK = 1 << 20
TIMEOUT_SECONDS = 60


def hub_folder():
    home = os.environ.get("HF_HOME") or os.path.join(os.path.expanduser("~"), ".cache", "huggingface")
    return os.path.join(home, "hub")


def repo_folder(repo):
    return os.path.join(hub_folder(), "models--" + repo.replace("/", "--"))


def cached(repo, name):
    return [path for path in glob.glob(os.path.join(repo_folder(repo), "snapshots", "*", name)) if os.path.exists(path)]


def checksum_matches(path, etag):
    if len(etag) == 64:
        digest = hashlib.sha256()
    else:
        digest = hashlib.sha1()
        digest.update(b"blob %d\0" % os.path.getsize(path))
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(CHUNK), b""):
            digest.update(block)
    return digest.hexdigest() == etag


def download(url, path):
    with urllib.request.urlopen(url, timeout=TIMEOUT_SECONDS) as reply, open(path, "wb") as out:
        total = int(reply.headers.get("content-length") or 0)
        received = 0
        for block in iter(lambda: reply.read(CHUNK), b""):
            out.write(block)
            received += len(block)
    return received, total


def fetch(repo, name):
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    url = f"{endpoint}/{repo}/resolve/main/{name}"
    # The file's metadata comes with a HEAD request, as the hub client asks for it.
    with urllib.request.urlopen(urllib.request.Request(url, method="HEAD"), timeout=TIMEOUT_SECONDS) as head:
        etag = (head.headers.get("x-linked-etag") or head.headers.get("etag") or "").strip('"')
        revision = head.headers.get("x-repo-commit")
    if not etag or not revision:
        raise RuntimeError("the hub named no ETag or revision")
    blobs = os.path.join(repo_folder(repo), "blobs")
    os.makedirs(blobs, exist_ok=True)
    blob = os.path.join(blobs, etag)
    partial = f"{blob}.{os.getpid()}.incomplete"
    try:
        received, total = download(url, partial)
        if (total and received != total) or not checksum_matches(partial, etag):
            raise RuntimeError(f"the download is cut off or corrupt ({received} of {total} bytes)")
        os.replace(partial, blob)
    finally:
        # A cut-off download is never left behind to be taken for the file.
        if os.path.exists(partial):
            os.unlink(partial)
    snapshot = os.path.join(repo_folder(repo), "snapshots", revision, name)
    os.makedirs(os.path.dirname(snapshot), exist_ok=True)
    link = f"{snapshot}.{os.getpid()}.link"
    os.symlink(os.path.relpath(blob, os.path.dirname(snapshot)), link)
    os.replace(link, snapshot)
    refs = os.path.join(repo_folder(repo), "refs")
    os.makedirs(refs, exist_ok=True)
    with open(os.path.join(refs, "main"), "w") as ref:
        ref.write(revision)
    print(f"fetched {repo} {name} ({received} bytes)")


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    repo, names = arguments[0], arguments[1:]
    failed = False
    for name in names:
        if cached(repo, name):
            continue
        try:
            fetch(repo, name)
        except (OSError, RuntimeError, urllib.error.URLError) as error:
            print(f"fetch-hub-files: {repo} {name}: {error}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
