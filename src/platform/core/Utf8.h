// UTF-8 as the list and the log read text that came from the network: a sequence is taken
// only where it is well formed, and every other byte stands for itself.
#pragma once

#include <cstddef>

// The length of the well-formed UTF-8 sequence that starts at p, of the n bytes there, and
// its code point (when codePoint is given); 0 when none starts there: a byte below 0x80, a
// stray continuation, an overlong form, a surrogate, a value above U+10FFFF or a sequence cut
// short.
std::size_t Utf8SequenceAt(const unsigned char* p, std::size_t n,
                           unsigned long* codePoint = nullptr);
