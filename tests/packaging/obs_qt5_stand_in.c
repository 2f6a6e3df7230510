// SPDX-License-Identifier: GPL-2.0-or-later
// Plays an OBS Studio 30 built on Qt 5: it answers --version like OBS does and
// is linked to a library named libQt5Core.so.5.
#include <stdio.h>

int qt5_core_stand_in_major(void);

int main(void)
{
	printf("OBS Studio - %d.2.3 (linux)\n", qt5_core_stand_in_major());
	return 0;
}
