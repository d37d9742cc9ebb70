// What the service's own texts are to a journal: which activity-list lines and box texts
// tell an error, which a warning, which are a connection's own activity (left out of a
// journal: Tolva.log keeps them). Every other text is information.
#pragma once

// kPriorityError, kPriorityWarning, kPriorityActivity or kPriorityInfo (ConsoleWriter.h) for
// a text the service shows.
int ServiceTextPriority(const char* text);
