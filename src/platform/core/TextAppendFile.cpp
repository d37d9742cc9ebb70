#include "TextAppendFile.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace {

// Writing to a FIFO whose reader has gone raises SIGPIPE for the writing thread. Held back
// while we write, the write just fails with EPIPE, whatever the process does with the
// signal; one that was already waiting before is left for its owner.
class PipeSignalHold {
  public:
    explicit PipeSignalHold(bool hold) : m_bHold(hold) {
        if (!m_bHold) {
            return;
        }
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        m_bWasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        (void)pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);  // fails only for a bad argument
    }
    ~PipeSignalHold() {
        if (!m_bHold) {
            return;
        }
        sigset_t pending;
        if (!m_bWasPending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
            timespec none{};
            (void)sigtimedwait(&m_pipe, nullptr, &none);  // ours: taken, never delivered
        }
        (void)pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

  private:
    bool m_bHold;
    bool m_bWasPending = false;
    sigset_t m_pipe{};
    sigset_t m_old{};
};

}  // namespace

BOOL CTextAppendFile::Open(const char* path) {
    (void)Close();
    // Non-blocking: a FIFO is not waited on for a reader (it fails to open), nor for room.
    // A regular file takes no notice.
    m_fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644);
    if (m_fd < 0) {
        m_nLastError = errno;
        return FALSE;
    }
    struct stat st {};
    m_bRegular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    return TRUE;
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

BOOL CTextAppendFile::Close() {
    if (m_fd < 0) {
        return TRUE;
    }
    // One append per attachment: the bytes of one write operation land together.
    BOOL written = WriteAll();
    m_pending.clear();
    (void)::close(m_fd);  // the bytes are written or taken back; a failed close adds nothing
    m_fd = -1;
    return written;
}

BOOL CTextAppendFile::WriteAll() {
    PipeSignalHold hold(!m_bRegular);
    std::size_t written = 0;
    while (written < m_pending.size()) {
        ssize_t n = ::write(m_fd, m_pending.data() + written, m_pending.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_nLastError = n < 0 ? errno : EIO;
            TakeBack(written);
            return FALSE;
        }
        // A full disk may take the first part and refuse the rest: the next round tells.
        written += static_cast<std::size_t>(n);
    }
    return TRUE;
}

void CTextAppendFile::TakeBack(std::size_t written) {
    if (written == 0 || !m_bRegular) {
        return;  // nothing landed, or the bytes are gone where no file can take them back
    }
    // In append mode the position is the end of what this write put there.
    off_t end = ::lseek(m_fd, 0, SEEK_CUR);
    if (end >= static_cast<off_t>(written)) {
        // Nothing else can be done about a file that keeps the piece; the caller is told.
        // (A cast to void does not quiet the fortified header's warn_unused_result.)
        if (::ftruncate(m_fd, end - static_cast<off_t>(written)) != 0) {
            return;
        }
    }
}
