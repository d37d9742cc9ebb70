// The windows' timers (CWnd::SetTimer), kept by the core: one queue ordered by the time each
// runs out, and a toolkit timer that wakes the loop for the soonest. Starting, restarting and
// stopping a timer cost O(log n) in the number of timers running, and a window's end stops its
// own in O(log n + its own): no step walks every timer, however many sessions hold one.
//
// Delivery: when timers run out, each gets WM_TIMER (wParam its id), sent to its window at
// once, soonest first, and starts its interval again from when it was due (from now, when it
// is more than an interval late). A handler may start and stop timers, its own and others',
// and may run a nested loop (a modal box): meanwhile the other timers keep running out and
// being delivered, by another toolkit timer, as each had one of its own before.
//
// GUI thread only. Platform-internal: Wnd.cpp is its one user.
#pragma once

#include "WinTypes.h"

class QObject;

// Starts (or restarts) the timer id of the window, to run out every ms milliseconds; owner is
// the object the toolkit timers live under. False when there is no owner.
bool StartWindowTimer(HWND hWnd, UINT id, UINT ms, QObject* owner);
// Stops it; false when it was not running.
bool StopWindowTimer(HWND hWnd, UINT id);
// Stops every timer of the window.
void StopWindowTimers(HWND hWnd);

// The test seam of Wnd.h.
UINT NextWindowTimerDueForTest();
int ElapseWindowTimersForTest(UINT ms);
