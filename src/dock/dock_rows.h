// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

class QHBoxLayout;
class QLabel;
class QSlider;
class QVBoxLayout;
class QWidget;

// Rows that more than one of the dock's sections builds.
namespace DockRows {

inline constexpr int kPercentMax = 100;

QString percent(int value);
// A heading with its value on the right, and below it a 0–100 slider.
QSlider *percentSlider(QVBoxLayout *layout, const QString &heading, QLabel *&valueLabel, int initial);
// A label and its control side by side, the rest of the row empty when stretch is set.
QHBoxLayout *labelledRow(const QString &label, QWidget *control, bool stretch);

}
