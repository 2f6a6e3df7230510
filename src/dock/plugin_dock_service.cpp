// SPDX-License-Identifier: GPL-2.0-or-later
// The service a session uses: Parlanta's cloud, with an account, or the local
// pipeline "On this computer", without one; its group of controls and the
// languages it serves, which the language grid shows.
#include "dock/plugin_dock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "common/logger.h"
#include "core/parlanta_plugin.h"
#include "dock/dock_section.h"
#include "dock/dock_texts.h"
#include "dock/language_names.h"
#include "dock/local_service_panel.h"

using DockTexts::text;

void PluginDock::buildServiceRow(QVBoxLayout *layout)
{
	auto *row = new QHBoxLayout;
	auto *label = new QLabel(text("Dock.Service.Label"));
	row->addWidget(label);
	serviceCombo = new QComboBox;
	serviceCombo->setObjectName(QStringLiteral("serviceCombo"));
	serviceCombo->addItem(text("Dock.Service.Cloud"), QString(Settings::kServiceCloud));
	serviceCombo->addItem(text("Dock.Service.Local"), QString(Settings::kServiceLocal));
	serviceCombo->setItemData(1, text("Dock.Service.LocalTip"), Qt::ToolTipRole);
	serviceCombo->setToolTip(text("Dock.Service.LocalTip"));
	serviceCombo->setCurrentIndex(serviceCombo->findData(settings->service()));
	connect(serviceCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
		settings->setService(serviceCombo->itemData(index).toString());
		applyService();
	});
	row->addWidget(serviceCombo, 1);
	layout->addLayout(row);
}

DockSection *PluginDock::buildLocalSection()
{
	localSection = new DockSection(text("Dock.Section.Local"), QStringLiteral("localSection"));
	localPanel = new LocalServicePanel(settings);
	localPanel->setObjectName(QStringLiteral("localServicePanel"));
	connect(localPanel, &LocalServicePanel::languagesChanged, this, [this] {
		dropUnservedTargets();
		updateSpokenLanguageChoices();
		populateLanguageTable();
	});
	localPanel->followSessionStart(plugin->localService(), [this] { plugin->stopSession(); });
	localSection->body()->addWidget(localPanel);
	return localSection;
}

// Shows what the chosen service needs: no sign-in and its own group on this
// computer; the languages it serves in the grid.
void PluginDock::applyService()
{
	const bool local = settings->usesLocalService();
	localSection->setVisible(local);
	setAuthenticated(!plugin->account().apiKey().isEmpty());
	if (local && !localPanel->hasLanguages())
		localPanel->refreshLanguages();
	else if (local)
		dropUnservedTargets();
	updateSpokenLanguageChoices();
	populateLanguageTable();
}

void PluginDock::showVoiceLegend()
{
	if (voiceLegend)
		voiceLegend->setVisible(settings->usesLocalService() && localPanel->hasLanguages());
}

// The local service refuses a session with a target it cannot serve, and the
// grid would not show it to be unticked: such targets go, as over a limit.
void PluginDock::dropUnservedTargets()
{
	QMap<QString, LanguageTarget> targets = settings->languageTargets();
	for (auto it = targets.begin(); it != targets.end();) {
		if (languageShown(it.key())) {
			++it;
			continue;
		}
		kPluginLog.info("dropping language '%s': this computer does not serve it", qUtf8Printable(it.key()));
		it = targets.erase(it);
	}
	settings->setLanguageTargets(targets);
}

// On this computer only a language the local service recognises can be spoken;
// the others stay in the list, not to be chosen.
void PluginDock::updateSpokenLanguageChoices()
{
	auto *model = qobject_cast<QStandardItemModel *>(sourceLangCombo->model());
	if (!model)
		return;
	for (int row = 0; row < model->rowCount(); ++row) {
		QStandardItem *item = model->item(row);
		const LocalLanguage *served =
			localPanel->hasLanguages() ? servedLanguage(item->data(Qt::UserRole).toString()) : nullptr;
		const bool hearable = !settings->usesLocalService() || !localPanel->hasLanguages() ||
				      (served && served->audible());
		item->setEnabled(hearable);
	}
}

bool PluginDock::languageShown(const QString &code) const
{
	// Until the service has said what it serves (or when it cannot), every language shows.
	if (!settings->usesLocalService() || !localPanel->hasLanguages())
		return true;
	const LocalLanguage *served = localPanel->language(code);
	return served && (served->translatable() || code == settings->sourceLanguage());
}

const LocalLanguage *PluginDock::servedLanguage(const QString &code) const
{
	return settings->usesLocalService() ? localPanel->language(code) : nullptr;
}

// A neural voice is marked in the name, explained by the legend under the
// grid; the name's tooltip states every language's voice. A longer name would
// not fit the dock's narrowest width.
QString PluginDock::languageLabel(const QString &code) const
{
	const QString name = LanguageNames::of(code);
	const LocalLanguage *served = servedLanguage(code);
	return served && served->voiceQuality() == LocalLanguage::Voice::Neural ? name + QStringLiteral(" \u2605")
										: name;
}

QString PluginDock::languageTip(const QString &code) const
{
	const LocalLanguage *served = servedLanguage(code);
	if (!served)
		return QString();
	switch (served->voiceQuality()) {
	case LocalLanguage::Voice::Neural:
		return text("Dock.Local.Quality.Neural");
	case LocalLanguage::Voice::Basic:
		return text("Dock.Local.Quality.Basic");
	case LocalLanguage::Voice::None:
		break;
	}
	return text("Dock.Local.Quality.None");
}

bool PluginDock::languageDubbable(const QString &code) const
{
	const LocalLanguage *served = servedLanguage(code);
	return !served || served->voiceQuality() != LocalLanguage::Voice::None;
}

QWidget *PluginDock::buildVoiceLegend()
{
	voiceLegend = new QLabel(text("Dock.Local.Legend"));
	voiceLegend->setObjectName(QStringLiteral("voiceLegendLabel"));
	voiceLegend->setWordWrap(true);
	voiceLegend->setStyleSheet(QLatin1String(DockTexts::kGreyCounter));
	voiceLegend->hide();
	return voiceLegend;
}
