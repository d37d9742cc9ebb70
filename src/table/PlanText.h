// What a user wrote, made safe to send to a finger client's terminal: plans, and the one-line
// fields of a home plan's heading. Bytes a terminal would act on are left out: the C0
// controls and DEL, and the C1 controls, whether as a byte 0x80 to 0x9F that is no part of a
// well-formed UTF-8 character or as such a character (U+0080 to U+009F, C2 80 to C2 9F). Any
// other UTF-8 character is copied whole or, where it would not fit, not begun; any other
// byte stands for itself.
#pragma once

#include <cstddef>

// Appends the got bytes of plan to text, which holds n bytes, as a plan is sent: TAB, CR and
// LF kept, each LF that does not follow a CR (in what is sent) made CR LF, the controls left
// out; at most limit bytes in text in all, and a CR LF that would not fit whole is not begun.
// Returns the new length.
std::size_t AppendPlanText(const char* plan, std::size_t got, char* text, std::size_t n,
                           std::size_t limit);

// Appends the first line of the got bytes of field (up to a CR or LF) to text, which holds n
// bytes, every control byte left out, TAB too; at most limit bytes in text in all. Returns
// the new length.
std::size_t AppendFieldText(const char* field, std::size_t got, char* text, std::size_t n,
                            std::size_t limit);
