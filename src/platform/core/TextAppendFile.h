// A text-mode append stream: attached to a file only between Open and Close; every LF
// written is stored as CR LF, no other byte is changed.
//
// What one attachment writes lands whole or not at all: a write cut short (a full disk) is
// taken back out of a regular file. Nothing here waits: a FIFO without a reader cannot be
// opened, and one that cannot take the bytes now fails the write, as does a reader that left.
#pragma once

#include <string>

#include "WinTypes.h"

class CTextAppendFile {
  public:
    CTextAppendFile() = default;
    CTextAppendFile(const CTextAppendFile&) = delete;
    CTextAppendFile& operator=(const CTextAppendFile&) = delete;
    ~CTextAppendFile() { (void)Close(); }  // nobody is left to hear of a failure

    // Opens path for appending, creating it if missing. FALSE when it cannot be opened.
    BOOL Open(const char* path);
    BOOL IsOpen() const { return m_fd >= 0; }
    // Writes the bytes up to the zero; nothing when not open.
    void Write(const char* text);
    // Hands what was written to the file and detaches. FALSE when those bytes could not all
    // be written: then none of them stays in a regular file. TRUE when not open.
    BOOL Close();
    // The system's error number of the last Open or Close that failed.
    int LastError() const { return m_nLastError; }

  private:
    BOOL WriteAll();
    void TakeBack(std::size_t written);

    int m_fd = -1;
    bool m_bRegular = false;  // only a regular file can have a cut write taken back
    int m_nLastError = 0;
    std::string m_pending;  // the converted bytes of this attachment, written at Close
};
