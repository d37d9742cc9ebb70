// The service's display without a window (tolva --headless): each activity-list line on
// standard output as it comes, escaped, one line each; a notice on standard error, as every
// box there. A console keeps no list, so a clear has nothing to remove, and it has no
// counter field, no title bar and no sound.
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
    void FlashOnce() override {}
    void PlayBeep() override {}
};
