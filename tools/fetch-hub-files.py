#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Fetches files of one model repository into the hub cache layout.

  fetch-hub-files.py ORG/NAME FILE...

Each file lands in $HF_HOME/hub/models--ORG--NAME/blobs/ETAG and is linked from
snapshots/REVISION/FILE, as the huggingface_hub client keeps them, so that a
cache the user already has is reused and a file already there is not fetched
again. HF_ENDPOINT names the hub (default https://huggingface.co). Prints the
snapshot folder on stdout; exits 1 when a file cannot be fetched.
"""
import hashlib
import json
import os
import sys
import tempfile
import urllib.request


def hub_dir():
    home = os.environ.get("HF_HOME") or os.path.join(os.path.expanduser("~"), ".cache", "huggingface")
    return os.path.join(home, "hub")


def main_revision(endpoint, repo):
    with urllib.request.urlopen(f"{endpoint}/api/models/{repo}/revision/main", timeout=60) as answer:
        return json.load(answer)["sha"]


def cached_snapshot(model_dir, names):
    """The snapshot of refs/main when it holds every file already: nothing is asked of the hub then."""
    try:
        with open(os.path.join(model_dir, "refs", "main")) as ref:
            snapshot = os.path.join(model_dir, "snapshots", ref.read().strip())
    except OSError:
        return None
    return snapshot if all(os.path.isfile(os.path.join(snapshot, name)) for name in names) else None


def fetch(endpoint, repo, revision, name, model_dir):
    snapshot = os.path.join(model_dir, "snapshots", revision)
    link = os.path.join(snapshot, name)
    if os.path.exists(link):
        return snapshot
    blobs = os.path.join(model_dir, "blobs")
    os.makedirs(blobs, exist_ok=True)
    digest = hashlib.sha256()
    # A cut-off download never stands as a blob: it is written aside and renamed when whole.
    with urllib.request.urlopen(f"{endpoint}/{repo}/resolve/{revision}/{name}", timeout=300) as answer:
        with tempfile.NamedTemporaryFile(dir=blobs, delete=False) as part:
            while chunk := answer.read(1 << 20):
                digest.update(chunk)
                part.write(chunk)
    os.chmod(part.name, 0o644)
    blob = os.path.join(blobs, digest.hexdigest())
    os.replace(part.name, blob)
    os.makedirs(os.path.dirname(link), exist_ok=True)
    os.symlink(os.path.relpath(blob, os.path.dirname(link)), link)
    os.makedirs(os.path.join(model_dir, "refs"), exist_ok=True)
    with open(os.path.join(model_dir, "refs", "main"), "w") as ref:
        ref.write(revision)
    return snapshot


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    repo, names = sys.argv[1], sys.argv[2:]
    endpoint = os.environ.get("HF_ENDPOINT", "https://huggingface.co").rstrip("/")
    model_dir = os.path.join(hub_dir(), "models--" + repo.replace("/", "--"))
    snapshot = cached_snapshot(model_dir, names)
    if snapshot:
        print(snapshot)
        return 0
    try:
        revision = main_revision(endpoint, repo)
    except (OSError, ValueError, KeyError) as error:
        print(f"fetch-hub-files: {repo}: {error}", file=sys.stderr)
        return 1
    for name in names:
        try:
            snapshot = fetch(endpoint, repo, revision, name, model_dir)
        except OSError as error:
            print(f"fetch-hub-files: {repo}/{name}: {error}", file=sys.stderr)
            return 1
    print(snapshot)
    return 0


if __name__ == "__main__":
    sys.exit(main())
