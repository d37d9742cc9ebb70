// The service's display without a window (tolva --headless): each activity-list line on
// standard output as it comes, escaped, one line each; a notice on standard error, as every
// box there. A console keeps no list, so a clear has nothing to remove, and it has no
// counter field, no title bar and no sound. With many sessions, the sessions open now come as
// a line of their own, at most once a second.
//
// Re-entrancy: nothing here runs a nested loop (a box without a window returns at once).
#pragma once

#include "ServiceDisplay.h"

class CConsoleDisplay : public CServiceDisplay {
  public:
    void AddLine(const char* text) override;
    void ClearList() override {}
    void ShowConnectionCount(int /*nConnections*/) override {}
    int ShowNotice(const char* text, const char* title) override;
    // "Sessions open: N of M" on standard output; not for the journal, where the service
    // manager's status line says it.
    void ShowOpenSessions(int nOpen, int nOf) override;
    void FlashOnce() override {}
    void PlayBeep() override {}
};
