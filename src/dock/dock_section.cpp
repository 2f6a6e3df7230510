// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/dock_section.h"

#include <QToolButton>
#include <QVBoxLayout>

// Builds a heading button above a content widget and folds that content by the button's checked
// state, which is also what isExpanded() reads, so no second flag can drift from it. A click and a
// call to setExpanded() both end in that method.
DockSection::DockSection(const QString &title, const QString &objectName, QWidget *parent) : QWidget(parent)
{
	setObjectName(objectName);
	auto *layout = new QVBoxLayout(this);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(4);

	header = new QToolButton;
	header->setObjectName(objectName + QStringLiteral("Header"));
	header->setText(title);
	header->setCheckable(true);
	header->setChecked(true);
	header->setAutoRaise(true);
	header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
	header->setArrowType(Qt::DownArrow);
	header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
	QFont bold = header->font();
	bold.setWeight(QFont::Bold);
	header->setFont(bold);
	layout->addWidget(header);

	content = new QWidget;
	bodyLayout = new QVBoxLayout(content);
	bodyLayout->setContentsMargins(4, 0, 0, 4);
	layout->addWidget(content);
	connect(header, &QToolButton::toggled, this, &DockSection::setExpanded);
}

bool DockSection::isExpanded() const
{
	return header->isChecked();
}

void DockSection::setExpanded(bool expanded)
{
	// When this changes the state, toggled calls setExpanded() once more; that pass finds nothing
	// to change, so the recursion ends.
	header->setChecked(expanded);
	header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
	content->setVisible(expanded);
}
