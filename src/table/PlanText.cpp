#include "PlanText.h"

#include <cstring>

#include "Utf8.h"

namespace {

// The unit of text at p (of the left bytes there): a byte, or a whole UTF-8 character.
// *pKept is false for the controls a terminal would act on, TAB, CR and LF not among them.
std::size_t UnitAt(const unsigned char* p, std::size_t left, bool* pKept) {
    const unsigned char c = p[0];
    if (c < 0x80) {
        *pKept = (c >= 0x20 && c != 0x7F) || c == '\t' || c == '\r' || c == '\n';
        return 1;
    }
    unsigned long codePoint = 0;
    const std::size_t length = Utf8SequenceAt(p, left, &codePoint);
    if (length == 0) {
        *pKept = c > 0x9F;  // a lone 0x80 to 0x9F is a C1 control to an 8-bit terminal
        return 1;
    }
    *pKept = codePoint > 0x9F;
    return length;
}

}  // namespace

std::size_t AppendPlanText(const char* plan, std::size_t got, char* text, std::size_t n,
                           std::size_t limit) {
    const auto* p = reinterpret_cast<const unsigned char*>(plan);
    for (std::size_t i = 0; i < got;) {
        bool kept = false;
        const std::size_t length = UnitAt(p + i, got - i, &kept);
        const unsigned char c = p[i];
        i += length;
        if (!kept) {
            continue;
        }
        if (c == '\n' && (n == 0 || text[n - 1] != '\r')) {
            if (n + 2 > limit) {
                break;
            }
            text[n++] = '\r';
            text[n++] = '\n';
            continue;
        }
        if (n + length > limit) {
            break;
        }
        std::memcpy(text + n, p + i - length, length);
        n += length;
    }
    return n;
}

std::size_t AppendFieldText(const char* field, std::size_t got, char* text, std::size_t n,
                            std::size_t limit) {
    const auto* p = reinterpret_cast<const unsigned char*>(field);
    for (std::size_t i = 0; i < got;) {
        const unsigned char c = p[i];
        if (c == '\r' || c == '\n') {
            break;
        }
        bool kept = false;
        const std::size_t length = UnitAt(p + i, got - i, &kept);
        i += length;
        if (!kept || c == '\t') {
            continue;
        }
        if (n + length > limit) {
            break;
        }
        std::memcpy(text + n, p + i - length, length);
        n += length;
    }
    return n;
}
