/*
 * Fills the string from a resource or from printf-style arguments, leaving it empty on failure.
 */
#include "CString.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "Resources.h"

BOOL CString::LoadString(UINT id) {
    const char* text = FindStringResource(id);
    m_text = text != nullptr ? text : "";
    return text != nullptr ? TRUE : FALSE;
}

void CString::Format(const char* format, ...) {
    if (format == nullptr) {
        m_text.clear();
        return;
    }
    va_list args;
    va_start(args, format);
    va_list again;
    // Measuring uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (needed < 0) {
        m_text.clear();
    } else {
        // The second pass writes into exactly the room the first pass measured.
        std::string out(static_cast<std::size_t>(needed) + 1, '\0');
        (void)std::vsnprintf(out.data(), out.size(), format, again);
        // Drops the terminator: "%d" with 42 measures 2, writes 3 bytes, keeps 2.
        out.resize(static_cast<std::size_t>(needed));
        // Replaced only now, so an argument may point into the old text.
        m_text = std::move(out);
    }
    va_end(again);
}
