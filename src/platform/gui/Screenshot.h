// Pictures of the program's windows for its documentation.
#pragma once

class CWnd;

// Renders the window's widget (client area and menu bar; the desktop draws the title bar)
// into a PNG file. False when the window has no widget or the file cannot be written.
bool SaveWindowImage(CWnd* pWnd, const char* path);
