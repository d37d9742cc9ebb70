// The alert and lookup options: program-wide values that live for one run, and the
// primitives that act on them. The connection handlers read the values at each event, so a
// click in an option dialog takes effect at once, even while the dialog is still open.
#pragma once

extern int g_bBeepOn;       // 1: beep once a reply has gone out
extern int g_nBeepSound;    // 0 none, 1 default, 2 asterisk, 3 exclamation, 4 question
extern int g_nBeepRadio;    // Beep on Connect's remembered selection (110 to 114)
extern int g_nFlashRadio;   // 131 On, 132 Off: also FLASH's selection
extern int g_nLookupMode;   // 0 off, 1 activity list and log, 2 also a pop-up notice
extern int g_nLookupRadio;  // LOOKUP's remembered selection (114 to 116)
extern int g_nOpenNotices;  // pop-up notices open right now

// The main window's exact title, by which the flash primitives and Minimize find it.
extern const char g_szMainTitle[];

// Plays the sound of g_nBeepSound whatever g_bBeepOn says; 0 or an unknown value is silence.
void PlayBeep();
// With flashing On: returns the main window's title bar to normal, then inverts it once.
void FlashOnce();
// With flashing On: returns the main window's title bar to normal.
void FlashReset();
// Sets g_nLookupMode; mode 1 also makes LOOKUP open on "Show results in Main Window only".
void SetLookupMode(int nMode);
