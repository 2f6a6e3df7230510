// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

// Models the suite and the benchmarks read from the hub cache, fetched there
// once by tools/fetch-hub-model.sh.
class HubModels {
public:
	// $HF_HOME/hub, or ~/.cache/huggingface/hub.
	static QString hub();
	// The snapshot folder of the model's main revision that holds file, empty when it is not cached.
	static QString folder(const QString &repo, const QString &file);
};
