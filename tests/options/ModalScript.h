// Drives a modal dialog from inside its own loop: clicks its buttons, reads its radio
// buttons, closes it with OK or Esc. A watchdog closes a dialog left open and fails the test.
#pragma once

#include <functional>

class CDialog;

// Clicks the control the way a user does, so the toolkit checks a radio button and the
// dialog's message map receives the click; the click's command is delivered before returning.
void ClickControl(CDialog& dlg, int nID);
// Esc, as typed on the keyboard.
void PressEscape(CDialog& dlg);

// Runs dlg modally; script runs inside the dialog's loop once it is up and must close it.
// Returns DoModal's result.
int RunModal(CDialog& dlg, const std::function<void(CDialog&)>& script);
