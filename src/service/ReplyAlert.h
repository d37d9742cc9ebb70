// The alert of a served query: the title bar's flash, and the beep. What they do is the
// display's (the window flashes its title bar and plays the sound the options chose; a
// console has neither); when they come is the session's.
#pragma once

class CReplyAlert {
  public:
    virtual ~CReplyAlert() = default;
    // The title bar flashed once, when flashing is on.
    virtual void FlashOnce() = 0;
    // The selected sound played, whatever the beep flag says (the caller looks at it).
    virtual void PlayBeep() = 0;

  protected:
    CReplyAlert() = default;
    CReplyAlert(const CReplyAlert&) = default;
    CReplyAlert& operator=(const CReplyAlert&) = default;
};
