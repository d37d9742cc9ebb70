/*
 * Validates and decodes a single multi-byte UTF-8 sequence at the start of a buffer. The result is
 * its length, 2 to 4, or 0 for empty, cut or malformed input; ASCII bytes also give 0, so the
 * caller handles those itself.
 */
#include "Utf8.h"

std::size_t Utf8SequenceAt(const unsigned char* p, std::size_t n, unsigned long* codePoint) {
    if (n == 0) {
        return 0;
    }
    const unsigned char lead = p[0];
    std::size_t length = 0;
    unsigned long value = 0;
    // The second byte's range rules out overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length is tested first, so p[1] is never read beyond n.
    if (n < length || p[1] < low || p[1] > high) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0u) != 0x80u) {
            return 0;
        }
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        value = (value << 6) | (p[i] & 0x3Fu);
    }
    if (codePoint != nullptr) {
        *codePoint = value;
    }
    return length;
}
