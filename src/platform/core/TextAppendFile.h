// A text-mode append stream: attached to a file only between Open and Close; every LF
// written is stored as CR LF, no other byte is changed.
#pragma once

#include <string>

#include "WinTypes.h"

class CTextAppendFile {
  public:
    CTextAppendFile() = default;
    CTextAppendFile(const CTextAppendFile&) = delete;
    CTextAppendFile& operator=(const CTextAppendFile&) = delete;
    ~CTextAppendFile() { Close(); }

    // Opens path for appending, creating it if missing. FALSE when it cannot be opened.
    BOOL Open(const char* path);
    BOOL IsOpen() const { return m_fd >= 0; }
    // Writes the bytes up to the zero; nothing when not open.
    void Write(const char* text);
    // Hands what was written to the file and detaches; nothing when not open.
    void Close();

  private:
    int m_fd = -1;
    std::string m_pending;  // the converted bytes of this attachment, written at Close
};
