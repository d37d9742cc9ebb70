/*
 * Classifies the first line of a query and writes a refusal when one applies. BuildRefusal tests
 * for each kind only when its flag is set.
 */
#include "FingerRefusal.h"

#include <cstdio>

namespace {

bool EndsLine(char c) {
    return c == '\0' || c == '\r' || c == '\n';
}

const char* SkipBlanks(const char* p) {
    while (*p == ' ' || *p == '\t') {
        ++p;
    }
    return p;
}

int Refuse(const char* text, char (&szReply)[kReplySize]) {
    // The count returned leaves out the zero: 34 for the forwarding text.
    return std::snprintf(szReply, sizeof szReply, "%s\r\n", text);
}

}  // namespace

bool IsForwardingQuery(const char* pszQuery) {
    // A null query ends the loop at once and names no host.
    for (const char* p = pszQuery; p != nullptr && !EndsLine(*p); ++p) {
        if (*p == '@') {
            return true;
        }
    }
    return false;
}

bool IsUserListQuery(const char* pszQuery) {
    if (pszQuery == nullptr) {
        return true;
    }
    const char* p = SkipBlanks(pszQuery);
    if (p[0] == '/' && (p[1] == 'W' || p[1] == 'w')) {
        p = SkipBlanks(p + 2);
    }
    // After "/W" and a CR, p stands at the CR: a list query. With "/W bob" it stops at the 'b', so
    // a name was given.
    return EndsLine(*p);
}

int BuildRefusal(const char* pszQuery, bool bRefuseForwarding, bool bRefuseList,
                 char (&szReply)[kReplySize]) {
    if (bRefuseForwarding && IsForwardingQuery(pszQuery)) {
        return Refuse(kForwardingDenied, szReply);
    }
    if (bRefuseList && IsUserListQuery(pszQuery)) {
        return Refuse(kListDenied, szReply);
    }
    return 0;
}
