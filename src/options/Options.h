// The alert primitives: they act on the option values (COptionSettings) and on the main
// window, which they find by its title.
#pragma once

#include "OptionSettings.h"

// The main window's exact title, by which the flash primitives and Minimize find it.
extern const char g_szMainTitle[];

// Plays the sound of m_nBeepSound whatever m_bBeepOn says; 0 or an unknown value is silence.
void PlayBeep(const COptionSettings& settings);
// With flashing On: returns the main window's title bar to normal, then inverts it once.
void FlashOnce(const COptionSettings& settings);
// With flashing On: returns the main window's title bar to normal.
void FlashReset(const COptionSettings& settings);
