#include "LogText.h"

#include <cstddef>
#include <cstring>

#include "Utf8.h"

void BlankControlBytes(char* text) {
    auto* in = reinterpret_cast<unsigned char*>(text);
    auto* out = in;
    const unsigned char* const end = in + std::strlen(text);
    while (*in != '\0') {
        const unsigned char c = *in;
        if (c < 0x80) {
            *out++ = (c < 0x20 || c == 0x7F) ? ' ' : c;
            ++in;
            continue;
        }
        unsigned long codePoint = 0;
        const std::size_t length =
            Utf8SequenceAt(in, static_cast<std::size_t>(end - in), &codePoint);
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
