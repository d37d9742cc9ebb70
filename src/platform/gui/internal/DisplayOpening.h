// The toolkit's application object opens the display. One it cannot open (a DISPLAY left
// from an ssh or su session, a compositor that is gone) would end the program in the
// toolkit's abort, with its own five lines and status 134; this program says so in one line
// of its own and ends with status 2 instead.
//
// Between the two calls the toolkit's messages are held back. When its platform cannot start
// because the display could not be reached, standard error gets "tolva: cannot open the
// display (DISPLAY=...): ..." naming --headless and tolvad, and the process ends there with
// 2. Any other message, and any other end the toolkit comes to, goes where it went before,
// in its order, once EndDisplayOpening is called (or at that end).
#pragma once

void BeginDisplayOpening();
void EndDisplayOpening();
