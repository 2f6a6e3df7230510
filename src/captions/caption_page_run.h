// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QTimer;

// The pages of the caption a language shows, and which of them is on screen.
struct CaptionPageRun {
	QString text; // the whole caption the pages were cut from
	QStringList pages;
	QList<int> times; // each page's share of the display time, once it is known
	qsizetype index = 0;
	QTimer *timer = nullptr; // owned by the caption manager
};
