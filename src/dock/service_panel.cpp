// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/service_panel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>

#include "core/settings.h"
#include "dock/dock_texts.h"

using DockTexts::text;

// Fills a combo box whose items carry the settings' service values as data, so a choice is matched
// and stored by value, not by its translated text.
ServicePanel::ServicePanel(Settings *settings, QWidget *parent) : QWidget(parent), settings(settings)
{
	auto *row = new QHBoxLayout(this);
	row->setContentsMargins(0, 0, 0, 0);
	auto *label = new QLabel(text("Dock.Service.Label"));
	row->addWidget(label);
	serviceCombo = new QComboBox;
	serviceCombo->setObjectName(QStringLiteral("serviceCombo"));
	serviceCombo->addItem(text("Dock.Service.Cloud"), QString(Settings::kServiceCloud));
	serviceCombo->addItem(text("Dock.Service.Local"), QString(Settings::kServiceLocal));
	// Index 1 is the local item, added second; reordering the items would move this tip.
	serviceCombo->setItemData(1, text("Dock.Service.LocalTip"), Qt::ToolTipRole);
	serviceCombo->setToolTip(text("Dock.Service.LocalTip"));
	// Selected before the connection below, so showing the stored service emits no
	// serviceChanged(); an unknown value gives -1, nothing selected.
	serviceCombo->setCurrentIndex(serviceCombo->findData(settings->service()));
	connect(serviceCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
		this->settings->setService(serviceCombo->itemData(index).toString());
		emit serviceChanged();
	});
	row->addWidget(serviceCombo, 1);
}
