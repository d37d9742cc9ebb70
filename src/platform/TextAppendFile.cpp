#include "TextAppendFile.h"

BOOL CTextAppendFile::Open(const char* path) {
    Close();
    m_file = std::fopen(path, "ab");
    return m_file != nullptr ? TRUE : FALSE;
}

void CTextAppendFile::Write(const char* text) {
    if (m_file == nullptr || text == nullptr) {
        return;
    }
    // Runs of bytes without a LF go out in one call; each LF goes out as CR LF.
    const char* run = text;
    for (const char* p = text;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (p > run) {
                (void)std::fwrite(run, 1, static_cast<std::size_t>(p - run), m_file);  // a failed write is not retried
            }
            if (*p == '\0') {
                return;
            }
            (void)std::fwrite("\r\n", 1, 2, m_file);
            run = p + 1;
        }
    }
}

void CTextAppendFile::Close() {
    if (m_file != nullptr) {
        (void)std::fclose(m_file);  // nothing to do about a failed flush
        m_file = nullptr;
    }
}
