// Pictures of the program's windows for its documentation.
#pragma once

class CWnd;

// Renders the window's widget (client area and menu bar; the desktop draws the title bar)
// into a PNG file. False when the window has no widget or the file cannot be written.
bool SaveWindowImage(CWnd* pWnd, const char* path);

// Renders the box in which the list box pList shows a control byte (the first one in its
// rows) into a PNG file: the picture the guide shows of it. False when no row has one or the
// file cannot be written.
bool SaveListSymbolImage(CWnd* pList, const char* path);
