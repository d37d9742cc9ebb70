// Plans from the users' own home directories (--home-plans), for a shared Unix host where
// each account keeps a ~/.plan. A query whose name matches no section of Finger.dat (nor a
// file of --plans DIR) is looked up as a local account, by the name in lower case and under
// the plan-name rules; it is answered from the account's home when the owner has opted in:
// the uid is an ordinary account's (UidRange), the home holds no .nofinger, and its .plan is
// a regular file of the account's own (or root's) that the server may read. Anything else is
// an unknown name, exactly as without the option: no account is disclosed that did not ask.
//
// The reply has a section's shape (a line end, the text, CR LF, 0x12 and a zero); the text
// is a heading of the account's login, its GECOS full name, the first lines of ~/.pronouns
// and ~/.project (same rules as .plan), then the plan as --plans sends one. Nothing of the
// account's shell, directory, logins or mail is sent. All is read for each query.
#pragma once

#include <cstddef>

#include "FingerReply.h"
#include "HomeFiles.h"

// The most bytes of a heading's field (the full name, the pronouns, the project).
constexpr std::size_t kMaxHeadingField = 200;

// The reply from the home of the account named pszName (a query's name), with uids in range
// counted as ordinary accounts: the bytes to send. 0, with szReply untouched, when the name
// is no plan name or the account is not to be answered (see above).
int BuildHomePlanReply(const char* pszName, const UidRange& range, char (&szReply)[kReplySize]);

// The start-up line of --home-plans into pszLine: home plans are on, and for which uids.
void FormatHomePlansLine(const UidRange& range, char* pszLine, std::size_t size);
