// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/local_service_panel.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/local_models.h"
#include "core/local_service.h"
#include "core/settings.h"
#include "dock/dock_texts.h"

using DockTexts::text;

namespace {

constexpr int kProgressSteps = 1000;
constexpr double kBytesPerMegabyte = 1e6;
constexpr int kMissingShown = 3;

QString megabytes(qint64 bytes)
{
	return QString::number(bytes / kBytesPerMegabyte, 'f', bytes < 10 * kBytesPerMegabyte ? 1 : 0);
}

}

LocalServicePanel::LocalServicePanel(Settings *settings, QWidget *parent)
	: QWidget(parent), settings(settings), localModels(new LocalModels(this))
{
	buildRows();
	connect(localModels, &LocalModels::listed, this, [this] {
		// A list that failed before is no longer the news; a fetch's outcome still is.
		if (listFailureShown)
			messageLabel->hide();
		listFailureShown = false;
		emit languagesChanged();
	});
	connect(localModels, &LocalModels::listFailed, this, [this](const QString &reason) {
		messageLabel->setText(text("Dock.Local.NoList").arg(reason).toHtmlEscaped());
		messageLabel->show();
		listFailureShown = true;
		emit languagesChanged();
	});
	connect(localModels, &LocalModels::progress, this, &LocalServicePanel::onProgress);
	connect(localModels, &LocalModels::prepared, this, &LocalServicePanel::onPrepared);
	connect(localModels, &LocalModels::prepareFailed, this,
		[this](const QString &reason) { endPreparing(DockTexts::red(reason.toHtmlEscaped())); });
	connect(localModels, &LocalModels::prepareCancelled, this,
		[this] { endPreparing(text("Dock.Local.Cancelled").toHtmlEscaped()); });
}

void LocalServicePanel::buildRows()
{
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);

	auto *threadsRow = new QHBoxLayout;
	auto *threadsLabel = new QLabel(text("Dock.Local.Threads"));
	threadsLabel->setToolTip(text("Dock.Local.ThreadsTip"));
	threadsRow->addWidget(threadsLabel, 1);
	threadsSpin = new QSpinBox;
	threadsSpin->setObjectName(QStringLiteral("localThreadsSpin"));
	threadsSpin->setRange(1, Settings::maxLocalThreads());
	threadsSpin->setValue(settings->localThreads());
	threadsSpin->setToolTip(text("Dock.Local.ThreadsTip"));
	connect(threadsSpin, &QSpinBox::valueChanged, settings, &Settings::setLocalThreads);
	threadsRow->addWidget(threadsSpin);
	layout->addLayout(threadsRow);

	auto *folderLabel = new QLabel(text("Dock.Local.ModelFolder"));
	folderLabel->setToolTip(text("Dock.Local.ModelFolderTip"));
	layout->addWidget(folderLabel);
	auto *folderRow = new QHBoxLayout;
	modelFolderEdit = new QLineEdit(settings->localModelFolder());
	modelFolderEdit->setObjectName(QStringLiteral("localModelFolderEdit"));
	modelFolderEdit->setPlaceholderText(text("Dock.Local.ModelFolderNone"));
	modelFolderEdit->setToolTip(text("Dock.Local.ModelFolderTip"));
	connect(modelFolderEdit, &QLineEdit::editingFinished, this, [this] {
		const QString before = this->settings->localModelFolder();
		this->settings->setLocalModelFolder(modelFolderEdit->text().trimmed());
		if (this->settings->localModelFolder() != before)
			refreshLanguages();
	});
	folderRow->addWidget(modelFolderEdit, 1);
	auto *browse = new QPushButton(text("Dock.Settings.TranscriptFolder.Browse"));
	browse->setObjectName(QStringLiteral("localModelFolderBrowseButton"));
	connect(browse, &QPushButton::clicked, this, &LocalServicePanel::onBrowseClicked);
	folderRow->addWidget(browse);
	layout->addLayout(folderRow);

	auto *prepareRow = new QHBoxLayout;
	prepareButton = new QPushButton(text("Dock.Local.Prepare"));
	prepareButton->setObjectName(QStringLiteral("prepareLanguagesButton"));
	prepareButton->setToolTip(text("Dock.Local.PrepareTip"));
	connect(prepareButton, &QPushButton::clicked, this, &LocalServicePanel::onPrepareClicked);
	prepareRow->addWidget(prepareButton, 1);
	cancelButton = new QPushButton(text("Dock.Local.Cancel"));
	cancelButton->setObjectName(QStringLiteral("cancelPrepareButton"));
	cancelButton->hide();
	connect(cancelButton, &QPushButton::clicked, this, &LocalServicePanel::onCancelClicked);
	prepareRow->addWidget(cancelButton);
	layout->addLayout(prepareRow);

	progressBar = new QProgressBar;
	progressBar->setObjectName(QStringLiteral("prepareProgressBar"));
	progressBar->setRange(0, kProgressSteps);
	progressBar->hide();
	layout->addWidget(progressBar);

	messageLabel = new QLabel;
	messageLabel->setObjectName(QStringLiteral("localMessageLabel"));
	messageLabel->setWordWrap(true);
	messageLabel->setTextFormat(Qt::RichText);
	messageLabel->hide();
	layout->addWidget(messageLabel);
}

void LocalServicePanel::refreshLanguages()
{
	localModels->list(settings->localModelFolder());
}

bool LocalServicePanel::hasLanguages() const
{
	return localModels->hasList();
}

const LocalLanguages &LocalServicePanel::languages() const
{
	return localModels->languages();
}

const LocalLanguage *LocalServicePanel::language(const QString &code) const
{
	for (const LocalLanguage &served : localModels->languages()) {
		if (served.code == code)
			return &served;
	}
	return nullptr;
}

void LocalServicePanel::onPrepareClicked()
{
	// The spoken language first, as the service expects.
	QStringList codes{settings->sourceLanguage()};
	for (const QString &code : settings->targetLanguageCodes()) {
		if (!codes.contains(code))
			codes.append(code);
	}
	prepareButton->setEnabled(false);
	cancelButton->show();
	progressBar->setValue(0);
	progressBar->setFormat(text("Local.Starting"));
	progressBar->show();
	messageLabel->hide();
	localModels->prepare(codes, settings->localModelFolder());
}

void LocalServicePanel::onProgress(qint64 received, qint64 total)
{
	if (total <= 0)
		return;
	progressBar->setFormat(text("Dock.Local.Progress").arg(megabytes(received), megabytes(total)));
	progressBar->setValue(static_cast<int>(received * kProgressSteps / total));
}

void LocalServicePanel::onPrepared(const QStringList &missing)
{
	if (missing.isEmpty()) {
		endPreparing(text("Dock.Local.Prepared").toHtmlEscaped());
	} else {
		QStringList shown = missing.mid(0, kMissingShown);
		if (missing.size() > kMissingShown)
			shown.append(QStringLiteral("…"));
		endPreparing(DockTexts::red(
			text("Dock.Local.Missing").arg(shown.join(QStringLiteral("; "))).toHtmlEscaped()));
	}
	// What was fetched may lift a language from its basic voice.
	refreshLanguages();
}

void LocalServicePanel::endPreparing(const QString &message)
{
	prepareButton->setEnabled(true);
	cancelButton->hide();
	progressBar->hide();
	messageLabel->setText(message);
	messageLabel->show();
	listFailureShown = false;
}

// Opened without a local event loop: the choice arrives through the dialog's signal.
void LocalServicePanel::onBrowseClicked()
{
	auto *dialog = new QFileDialog(this, text("Dock.Local.ModelFolder"), settings->localModelFolder());
	dialog->setFileMode(QFileDialog::Directory);
	dialog->setOption(QFileDialog::ShowDirsOnly);
	dialog->setAttribute(Qt::WA_DeleteOnClose);
	connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
		modelFolderEdit->setText(folder);
		emit modelFolderEdit->editingFinished();
	});
	dialog->open();
}

void LocalServicePanel::followSessionStart(LocalService *service, std::function<void()> stop)
{
	if (!service)
		return;
	stopSession = std::move(stop);
	connect(service, &LocalService::fetching, this, [this](qint64 received, qint64 total) {
		if (localModels->isPreparing())
			return;
		sessionFetching = true;
		prepareButton->setEnabled(false);
		cancelButton->show();
		progressBar->show();
		onProgress(received, total);
	});
	connect(service, &LocalService::ready, this, &LocalServicePanel::endSessionFetch);
	connect(service, &LocalService::stopped, this, &LocalServicePanel::endSessionFetch);
}

void LocalServicePanel::endSessionFetch()
{
	if (!sessionFetching)
		return;
	sessionFetching = false;
	prepareButton->setEnabled(true);
	cancelButton->hide();
	progressBar->hide();
}

void LocalServicePanel::onCancelClicked()
{
	if (!sessionFetching) {
		localModels->cancel();
		return;
	}
	endSessionFetch();
	if (stopSession)
		stopSession();
}
