// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

// One group of the dock's controls under a heading that folds it away, so
// that a short screen keeps the session and the transcript in view. Controls
// go into body(); a part of the dock built elsewhere adds its rows there too.
class DockSection : public QWidget {
	Q_OBJECT

public:
	// objectName names the section for the tests and the host's themes; its
	// header is objectName + "Header".
	DockSection(const QString &title, const QString &objectName, QWidget *parent = nullptr);

	QVBoxLayout *body() const { return bodyLayout; }
	bool isExpanded() const;
	void setExpanded(bool expanded);

private:
	QToolButton *header = nullptr;
	QWidget *content = nullptr;
	QVBoxLayout *bodyLayout = nullptr;
};
