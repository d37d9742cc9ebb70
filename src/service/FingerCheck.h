// tolva --check: a Finger.dat judged as a reload judges it (FileVerdict.h) and told as a
// server tells it, without a window, a socket or a line in Tolva.log (an administrator's
// "would this serve?" before a reload or a restart; the service units' reload runs it
// before the server's).
#pragma once

// Reads pszPath (null: Finger.dat in the current directory) and loads it as start-up does:
// the list lines on standard output, the boxes on standard error, then one verdict line.
// Returns 0 when a reload takes the file (a start-up serves it), 1 when a reload refuses it:
// it cannot be read, has no section, or a start-up would end on it with status 1.
int CheckFingerFile(const char* pszPath);
