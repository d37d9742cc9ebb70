// What a directory is and holds, asked without following a link inside it.
#pragma once

// 0 when path names a directory (a link to one counts: it is the path the user gave), else
// the errno that says why not (ENOTDIR when it is something else).
int CheckDirectory(const char* path);

// Counts the entries directly in dir that are regular files themselves with no other name (a
// link to one, symbolic or hard, is not counted) and whose name accept takes. 0 with the count in
// *pCount, else the errno of opening or reading the directory (*pCount then 0).
int CountRegularFiles(const char* dir, bool (*accept)(const char* name), int* pCount);
