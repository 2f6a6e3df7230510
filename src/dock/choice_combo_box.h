// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QComboBox>

// A combo box whose choices come from the host and change while it lives (the
// host's sources): it says when its list is about to open, so that the list
// is filled afresh first and offers what the host holds at that moment.
class ChoiceComboBox : public QComboBox {
	Q_OBJECT

public:
	using QComboBox::QComboBox;

	void showPopup() override;

signals:
	void aboutToShowPopup();
};
