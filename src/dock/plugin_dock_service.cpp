// SPDX-License-Identifier: GPL-2.0-or-later
// The service a session uses: Parlanta's cloud, with an account, or the local
// pipeline "On this computer", without one; its group of controls and the
// languages it serves, which the language grid shows.
#include "dock/plugin_dock.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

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
	connect(localPanel, &LocalServicePanel::languagesChanged, this, &PluginDock::populateLanguageTable);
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
	populateLanguageTable();
}

bool PluginDock::languageShown(const QString &code) const
{
	// Until the service has said what it serves (or when it cannot), every language shows.
	if (!settings->usesLocalService() || !localPanel->hasLanguages())
		return true;
	return localPanel->language(code) != nullptr;
}

QString PluginDock::languageLabel(const QString &code) const
{
	const QString name = LanguageNames::of(code);
	const LocalLanguage *served = settings->usesLocalService() ? localPanel->language(code) : nullptr;
	if (!served)
		return name;
	const char *key = "Dock.Local.Quality.None";
	if (served->voiceQuality() == LocalLanguage::Voice::Neural)
		key = "Dock.Local.Quality.Neural";
	else if (served->voiceQuality() == LocalLanguage::Voice::Basic)
		key = "Dock.Local.Quality.Basic";
	return QStringLiteral("%1 (%2)").arg(name, text(key));
}
