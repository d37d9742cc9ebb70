// The two refusals RFC 1288 lets a server make: forwarding a query to another host (a query
// that names one, user@host) and listing its users (an empty query: a bare line end, or /W
// alone). Each refusal is its text and CR LF; nothing else is sent, no terminator either.
#pragma once

#include "FingerReply.h"

constexpr const char kForwardingDenied[] = "Finger forwarding service denied";
constexpr const char kListDenied[] = "Finger online user list denied";

// The query line is the query up to its first CR or LF (all of it when it has none).

// True when the query line names a host: it holds an '@'.
bool IsForwardingQuery(const char* pszQuery);
// True when the query line holds nothing but spaces and at most one /W (or /w) before them.
bool IsUserListQuery(const char* pszQuery);

// The refusal of the query, when one of the refusals asked for applies (forwarding first),
// into szReply followed by a zero; returns the bytes to send (the text and CR LF, without
// the zero), or 0 when the query is not refused and szReply is untouched.
int BuildRefusal(const char* pszQuery, bool bRefuseForwarding, bool bRefuseList,
                 char (&szReply)[kReplySize]);
