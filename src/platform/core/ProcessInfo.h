// What the system tells anyone about a process and an account: for the texts that name who
// holds something (a port, say), read from /proc and the account database.
#pragma once

#include <string>

// The program file this process runs, as /proc/self/exe names it; empty when unknown.
std::string ProgramFile();
// The real uid of process pid, or -1 when it cannot be read (gone, hidden from us).
long ProcessUid(long pid);
// Its name as the kernel keeps it (at most 15 bytes), control bytes as '?'; empty when
// unknown.
std::string ProcessName(long pid);
// The account's name for uid, or empty.
std::string AccountName(long uid);
