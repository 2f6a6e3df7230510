// SPDX-License-Identifier: GPL-2.0-or-later
// A library named like Qt 5's core library, so that ldd reports an executable
// linked to it as built on Qt 5.

int qt5_core_stand_in_major(void)
{
	return 30;
}
