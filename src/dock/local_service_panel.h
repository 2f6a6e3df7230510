// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>

#include <QWidget>

#include "core/local_language.h"

class LocalModels;
class LocalService;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class Settings;

// The dock's group for sessions "On this computer": the local pipeline's
// thread count and model folder, and "Prepare languages", which fetches the
// models of the spoken and chosen languages ahead of a stream, with its
// progress, a cancel button and a plain word on what could not be fetched.
// It also asks the service which languages it serves, for the language grid.
//
// User-interface thread only; nothing here waits.
class LocalServicePanel : public QWidget {
	Q_OBJECT

public:
	explicit LocalServicePanel(Settings *settings, QWidget *parent = nullptr);

	// Asks the service again which languages it serves (languagesChanged follows).
	void refreshLanguages();
	bool hasLanguages() const;
	const LocalLanguages &languages() const;
	// The served language of this code, or null.
	const LocalLanguage *language(const QString &code) const;
	LocalModels *models() const { return localModels; }
	// A session's start that fetches models shows on the same bar; its Cancel stops the session.
	void followSessionStart(LocalService *service, std::function<void()> stopSession);

signals:
	void languagesChanged();

private:
	void buildRows();
	void onPrepareClicked();
	void onProgress(qint64 received, qint64 total);
	void onPrepared(const QStringList &missing);
	void endPreparing(const QString &message);
	void onBrowseClicked();
	void onCancelClicked();
	void endSessionFetch();

	Settings *settings = nullptr;
	LocalModels *localModels = nullptr;
	QSpinBox *threadsSpin = nullptr;
	QLineEdit *modelFolderEdit = nullptr;
	QPushButton *prepareButton = nullptr;
	QPushButton *cancelButton = nullptr;
	QProgressBar *progressBar = nullptr;
	QLabel *messageLabel = nullptr;
	bool listFailureShown = false;
	bool sessionFetching = false;
	std::function<void()> stopSession;
};
