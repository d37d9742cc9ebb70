// A byte string with the framework's calls the program uses, over std::string.
#pragma once

#include <string>

#include "WinTypes.h"

class CString {
  public:
    CString() = default;
    CString(const char* text)
        : m_text(text != nullptr ? text : "") {}  // NOLINT: implicit like the framework's

    // Loads string resource id; FALSE (and empty) when there is none.
    BOOL LoadString(UINT id);
    // printf-style formatting; the result has whatever length it needs.
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int GetLength() const { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const { return m_text.empty(); }
    operator const char*() const {
        return m_text.c_str();
    }  // NOLINT: implicit like the framework's
    const std::string& str() const { return m_text; }

  private:
    std::string m_text;
};
