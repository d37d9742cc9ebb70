// Plans: one file a user, in a directory the users write themselves (--plans DIR). A query
// whose name matches no section of Finger.dat is answered from DIR/<the name in lower case>
// when that file is there and readable; sections win, and everything else is as without
// plans. The file is read for each query, so an edit shows at once.
//
// The name comes from a client: it is looked up only when it cannot leave the directory or
// name a hidden file, and the file is taken only when it is a regular file of its own (no
// link followed, symbolic or hard; no FIFO or device waited on or read) and was not changed
// while it was read. What is sent is cut to a section's text limit, its lone LFs made CR LF
// and its control bytes (C0 but TAB, CR and LF; DEL; C1) left out, so that a plan cannot
// drive the client's terminal (PlanText.h).
#pragma once

#include <cstddef>

#include "FingerReply.h"
#include "HomeFiles.h"

// The longest name looked up as a file.
constexpr std::size_t kMaxPlanName = 32;
// The directory's path and its terminator; with '/', a name and a zero it stays below
// PATH_MAX.
constexpr std::size_t kPlansDirSize = 4000;

// True when pszName is 1 to 32 letters, digits, '.', '_' and '-', and does not begin with
// '.': a name that stays inside the directory and names no hidden file.
bool IsPlanName(const char* pszName);

// The reply to pszQuery from table: for a name that matches no section, from its plan in
// pszPlansDir when that is given (not null or empty) and the plan can be read, else from its
// account's home directory when pHomeUids is given (--home-plans: BuildHomePlanReply); otherwise
// BuildFingerReply's. Returns the bytes to send, the terminator included.
int BuildReplyWithPlans(const CFingerTable& table, const char* pszQuery, const char* pszPlansDir,
                        const UidRange* pHomeUids, char (&szReply)[kReplySize]);

// The reply made from the plan of pszName in pszPlansDir, shaped as a section's (a line end,
// the text, CR LF, 0x12 and a zero): the bytes to send. 0, with szReply untouched, when the
// name is not a plan name or the file is missing, not a regular file or cannot be read.
int BuildPlanReply(const char* pszPlansDir, const char* pszName, char (&szReply)[kReplySize]);

// pszName in lower case into szLower, when it is a plan name; false (szLower empty) when not.
bool LowerPlanName(const char* pszName, char (&szLower)[kMaxPlanName + 1]);

// Ends a reply whose text, n bytes (at most kMaxTextLength), is in szReply: CR LF, 0x12 and
// the zero. Returns the bytes to send, the zero included.
int CloseReply(char (&szReply)[kReplySize], std::size_t n);

// The start-up line about pszPlansDir into pszLine: how many plan files a query can reach
// there, or why the directory cannot be listed.
void FormatPlanCount(const char* pszPlansDir, char* pszLine, std::size_t size);
