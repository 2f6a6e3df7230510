// SPDX-License-Identifier: GPL-2.0-or-later
#include "dock/choice_combo_box.h"

// Emits before opening, so directly connected slots can refill the list.
void ChoiceComboBox::showPopup()
{
	emit aboutToShowPopup();
	QComboBox::showPopup();
}
