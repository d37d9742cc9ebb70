// tolva --check: the start-up checks on a Finger.dat, told as a starting server tells them,
// without a window, a socket or a line in Tolva.log (an administrator's "would this serve?"
// before a reload or a restart).
#pragma once

// Reads pszPath (null: Finger.dat in the current directory) and loads it as start-up does:
// the list lines on standard output, the boxes on standard error, then one verdict line.
// Returns 0 when a server would serve the file, 1 when it would end with status 1.
int CheckFingerFile(const char* pszPath);
