// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QStringList>

#include "pipeline/model_catalogue.h"

class ModelFetcher;

// Makes the models of some languages ready before any session: fetches what
// the cache lacks and says on stdout, one line per event, what happens:
//   progress REPO FILE RECEIVED TOTAL
//   ready REPO
//   missing REPO REASON...
//   fallback LANG STAGE ENGINE
// A model that cannot be had also gets one warning naming it and what is
// used instead.
class ModelPreparer : public QObject {
	Q_OBJECT

public:
	ModelPreparer(const ModelCatalogue &catalogue, QObject *parent);

	// languages: the spoken language first, then the targets. Fetches nothing when
	// HF_HUB_OFFLINE is set.
	void prepare(const QStringList &languages);
	// The "language" line of every language the plug-in offers.
	static void printLanguages(const ModelCatalogue &catalogue);

signals:
	// Every model is there.
	void finished(bool complete);

private:
	void onMissing(const QString &repo, const QString &reason);
	QStringList insteadOf(const QString &repo) const;
	void onFinished();
	void printFallbacks();

	const ModelCatalogue &catalogue;
	ModelFetcher *fetcher;
	QStringList languages;
	bool complete = true;
};
