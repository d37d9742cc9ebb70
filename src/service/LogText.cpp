#include "LogText.h"

#include <cstddef>

namespace {

// The length of the valid UTF-8 sequence that starts at p (lead byte 0x80 or above), with
// its code point; 0 when none starts there. Overlong forms, surrogates and code points above
// U+10FFFF are no valid sequence; a sequence cut by the terminator is none either.
std::size_t Utf8Sequence(const unsigned char* p, unsigned long* codePoint) {
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned long value = 0;
    unsigned long least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        least = 0x10000;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            return 0;  // the terminator included
        }
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *codePoint = value;
    return length;
}

}  // namespace

void BlankControlBytes(char* text) {
    auto* in = reinterpret_cast<unsigned char*>(text);
    auto* out = in;
    while (*in != '\0') {
        const unsigned char c = *in;
        if (c < 0x80) {
            *out++ = (c < 0x20 || c == 0x7F) ? ' ' : c;
            ++in;
            continue;
        }
        unsigned long codePoint = 0;
        const std::size_t length = Utf8Sequence(in, &codePoint);
        if (length == 0) {
            // Not UTF-8 here: a lone byte, blanked only where a terminal would take it as C1.
            *out++ = c <= 0x9F ? ' ' : c;
            ++in;
        } else if (codePoint <= 0x9F) {
            *out++ = ' ';  // one control character, one blank
            in += length;
        } else {
            for (std::size_t i = 0; i < length; ++i) {
                *out++ = *in++;
            }
        }
    }
    *out = '\0';
}
