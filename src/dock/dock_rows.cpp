// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

namespace DockRows {

// Builds labelled rows for the dock and writes their percentages; the caller connects the slider
// and keeps the value label up to date.
QString percent(int value)
{
	return QStringLiteral("%1%").arg(value);
}

QSlider *percentSlider(QVBoxLayout *layout, const QString &heading, QLabel *&valueLabel, int initial)
{
	auto *row = new QHBoxLayout;
	row->addWidget(new QLabel(heading));
	row->addStretch();
	valueLabel = new QLabel(percent(initial));
	valueLabel->setMinimumWidth(35);
	row->addWidget(valueLabel);
	layout->addLayout(row);
	auto *slider = new QSlider(Qt::Horizontal);
	// The range comes before the value: a new QSlider ends at 99 and would cut an initial 100 down
	// to 99.
	slider->setRange(0, kPercentMax);
	slider->setValue(initial);
	layout->addWidget(slider);
	return slider;
}

QHBoxLayout *labelledRow(const QString &label, QWidget *control, bool stretch)
{
	auto *row = new QHBoxLayout;
	row->addWidget(new QLabel(label));
	row->addWidget(control);
	if (stretch)
		row->addStretch();
	return row;
}

}
