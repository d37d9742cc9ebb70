// Where the service shows what it does: the activity list, the connection counter, the
// lookup's pop-up notices and the reply alert. The desktop's form view is one display (the
// list box, the counter field, boxes owned by the window, the title bar and the sound), the
// console another (each line on standard output, notices on standard error, no counter).
//
// Re-entrancy: ShowNotice may run a nested loop (a modal box) in which the service keeps
// serving and may even be destroyed; the caller touches none of its members once it returns.
#pragma once

#include "ReplyAlert.h"

class CServiceDisplay : public CReplyAlert {
  public:
    // At the top of the activity list.
    virtual void AddLine(const char* text) = 0;
    // Every line of the activity list removed.
    virtual void ClearList() = 0;
    // The connections counted since start-up.
    virtual void ShowConnectionCount(int nConnections) = 0;
    // A pop-up notice under its own title, on top of other windows, with an OK button only;
    // IDOK once the user has acknowledged it.
    virtual int ShowNotice(const char* text, const char* title) = 0;
    // Whether a box of a listening socket that could not be made says, after the program's
    // own line, who holds the port and what to do: a window's user reads it there; a console's
    // lines stay as they are, its reader has the journal's line of the reason.
    virtual bool ExplainsListenFailure() const { return false; }
    // Many sessions: the sessions open now, of those that may be (at most once a second). A
    // display without a place for it shows nothing.
    virtual void ShowOpenSessions(int /*nOpen*/, int /*nOf*/) {}
};
