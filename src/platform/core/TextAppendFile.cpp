#include "TextAppendFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

BOOL CTextAppendFile::Open(const char* path) {
    Close();
    m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return m_fd >= 0 ? TRUE : FALSE;
}

void CTextAppendFile::Write(const char* text) {
    if (m_fd < 0 || text == nullptr) {
        return;
    }
    // Whole runs between line feeds at a time; each LF goes out as CR LF.
    for (const char* p = text;;) {
        const char* lf = std::strchr(p, '\n');
        if (lf == nullptr) {
            m_pending.append(p);
            return;
        }
        m_pending.append(p, static_cast<std::size_t>(lf - p));
        m_pending += "\r\n";
        p = lf + 1;
    }
}

void CTextAppendFile::Close() {
    if (m_fd < 0) {
        return;
    }
    // One append per attachment: the bytes of one write operation land together.
    const char* data = m_pending.data();
    std::size_t left = m_pending.size();
    while (left > 0) {
        ssize_t n = ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // a full disk loses the rest of this write; the next one tries afresh
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    m_pending.clear();
    (void)::close(m_fd);  // nothing more to do about a failed close
    m_fd = -1;
}
