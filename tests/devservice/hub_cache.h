// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// Where the Hugging Face client keeps a model file: under $HF_HOME/hub (by
// default ~/.cache/huggingface/hub), in models--ORG--NAME/snapshots/REVISION/.
// tools/fetch-hub-files.py puts the suite's models there.
class HubCache {
public:
	// The file of any cached revision of repo; empty when none holds it.
	static QString file(const QString &repo, const QString &path);
};
