#include "ConsoleWriter.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "MessageBox.h"

namespace {

// How a stream is written without waiting.
enum class Mode {
    kDirect,   // a regular file or a device that never waits for a reader: as it is
    kSocket,   // send with MSG_DONTWAIT
    kPrivate,  // a non-blocking descriptor of our own on the same pipe or terminal
    kPolled,   // poll for room, then at most PIPE_BUF bytes
};

class ConsoleStream {
  public:
    ConsoleStream(int fd, const char* name) : m_fd(fd), m_name(name) {}

    // The stream's file as fd names it now: gtest and shells may point fd elsewhere between
    // two writes, and a stream seen anew is judged anew.
    void Refresh();
    bool SameFileAs(const ConsoleStream& other) const {
        return m_bKnown && other.m_bKnown && m_st.st_dev == other.m_st.st_dev &&
               m_st.st_ino == other.m_st.st_ino && !S_ISREG(m_st.st_mode);
    }

    void Append(const std::string& text, int priority);
    // Writes what the stream takes now; what it does not wait for the stream's room.
    void Flush();
    bool HasPending() const { return !m_pending.empty(); }
    void StopWatching();
    void DropNotifier();

  private:
    void Reopen();
    void ClosePrivate();
    // Bytes written, 0 when the stream has no room now, -1 with errno on failure.
    ssize_t WriteSome(const char* data, std::size_t size);
    void Watch();
    void Failed(int error);
    void Queue(const std::string& text, int priority);
    void QueueForJournal(const std::string& text, int priority);

    const int m_fd;
    const char* const m_name;
    struct stat m_st {};
    bool m_bKnown = false;
    bool m_bJournal = false;
    Mode m_mode = Mode::kDirect;
    int m_privateFd = -1;
    std::string m_pending;
    unsigned long m_nDropped = 0;
    bool m_bGone = false;
    bool m_bFlushing = false;
    // The file was judged for the lines now waiting (by the first of them): the flush that
    // writes them needs no second look.
    bool m_bJudged = false;
    QPointer<QSocketNotifier> m_pNotifier;
};

ConsoleStream g_out(1, "standard output");
ConsoleStream g_err(2, "standard error");
int g_nBatch = 0;
bool g_bShutDown = false;
bool g_bInActivation = false;  // a notifier's own signal is being delivered
TextPriorityRule g_textRule = nullptr;

// Whether text[begin, end) ends in an escaped line end: a backslash and an n (or an r) whose
// backslash is not itself the second half of an escaped backslash.
bool EndsInEscapedLineEnd(const std::string& text, std::size_t begin, std::size_t end) {
    if (end - begin < 2 || (text[end - 1] != 'n' && text[end - 1] != 'r')) {
        return false;
    }
    std::size_t backslashes = 0;
    for (std::size_t i = end - 1; i > begin && text[i - 1] == '\\'; --i) {
        ++backslashes;
    }
    return backslashes % 2 == 1;
}

// JOURNAL_STREAM is "device:inode" of the stream systemd connected to the journal.
bool NamesJournal(const struct stat& st) {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (value == nullptr) {
        return false;
    }
    unsigned long long device = 0;
    unsigned long long inode = 0;
    char rest = 0;
    if (std::sscanf(value, "%llu:%llu%c", &device, &inode, &rest) != 2) {
        return false;
    }
    return device == static_cast<unsigned long long>(st.st_dev) &&
           inode == static_cast<unsigned long long>(st.st_ino);
}

void ConsoleStream::Refresh() {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_bKnown = false;
        m_mode = Mode::kDirect;  // a closed stream fails at once, and loses that write only
        ClosePrivate();
        return;
    }
    if (m_bKnown && st.st_dev == m_st.st_dev && st.st_ino == m_st.st_ino &&
        st.st_mode == m_st.st_mode) {
        return;
    }
    m_st = st;
    m_bKnown = true;
    m_bJournal = NamesJournal(st);
    DropNotifier();
    ClosePrivate();
    if (S_ISSOCK(st.st_mode)) {
        m_mode = Mode::kSocket;
    } else if (S_ISFIFO(st.st_mode) || (S_ISCHR(st.st_mode) && ::isatty(m_fd) == 1)) {
        Reopen();
    } else {
        m_mode = Mode::kDirect;
    }
}

// A descriptor of our own on the same pipe or terminal, with a file description of its own:
// its O_NONBLOCK is seen by nobody else. Only when it is the same file fd names.
void ConsoleStream::Reopen() {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", m_fd);
    const int fd = ::open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_dev == m_st.st_dev && st.st_ino == m_st.st_ino) {
        m_privateFd = fd;
        m_mode = Mode::kPrivate;
        return;
    }
    if (fd >= 0) {
        (void)::close(fd);  // not the stream's file after all: of no use
    }
    m_mode = Mode::kPolled;
}

void ConsoleStream::ClosePrivate() {
    if (m_privateFd >= 0) {
        (void)::close(m_privateFd);  // ours alone, and nothing is left to say through it
        m_privateFd = -1;
    }
}

ssize_t ConsoleStream::WriteSome(const char* data, std::size_t size) {
    for (;;) {
        ssize_t n = -1;
        switch (m_mode) {
            case Mode::kDirect:
                n = ::write(m_fd, data, size);
                break;
            case Mode::kSocket:
                n = ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
                break;
            case Mode::kPrivate:
                n = ::write(m_privateFd, data, size);
                break;
            case Mode::kPolled: {
                pollfd p{m_fd, POLLOUT, 0};
                if (::poll(&p, 1, 0) < 0) {
                    return errno == EINTR ? 0 : -1;
                }
                if (p.revents == 0) {
                    return 0;
                }
                // A pipe with room takes PIPE_BUF bytes whole, without waiting; an error or
                // a hang-up shows in the write.
                n = ::write(m_fd, data, std::min<std::size_t>(size, PIPE_BUF));
                break;
            }
        }
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void ConsoleStream::Watch() {
    if (g_bShutDown || m_mode == Mode::kDirect || QCoreApplication::instance() == nullptr) {
        return;  // the next write or flush tries again
    }
    const int fd = m_mode == Mode::kPrivate ? m_privateFd : m_fd;
    if (m_pNotifier != nullptr && m_pNotifier->socket() != fd) {
        DropNotifier();
    }
    if (m_pNotifier == nullptr) {
        // Without a parent: adopting a child is an event, whose delivery would flush the
        // console again from in here. ShutdownConsole deletes it.
        m_pNotifier = new QSocketNotifier(fd, QSocketNotifier::Write);
        QObject::connect(m_pNotifier, &QSocketNotifier::activated, [this] {
            g_bInActivation = true;
            Flush();
            g_bInActivation = false;
        });
    }
    m_pNotifier->setEnabled(true);
}

void ConsoleStream::StopWatching() {
    if (m_pNotifier != nullptr) {
        m_pNotifier->setEnabled(false);  // kept for the next time the stream is full
    }
}

void ConsoleStream::DropNotifier() {
    if (m_pNotifier != nullptr) {
        m_pNotifier->setEnabled(false);
        if (g_bInActivation) {
            m_pNotifier->deleteLater();  // not from inside its own signal: once the loop is back
        } else {
            delete m_pNotifier.data();
        }
        m_pNotifier = nullptr;
    }
}

// A stream that has gone for good (its reader left: EPIPE; its terminal hung up: EIO) is
// given up, standard output with one word on standard error; the service goes on. Any other
// failure loses what was waiting only.
void ConsoleStream::Failed(int error) {
    m_pending.clear();
    m_nDropped = 0;
    StopWatching();
    if (error != EPIPE && error != EIO) {
        return;
    }
    m_bGone = true;  // its descriptor stays, as the stream's own does
    if (this == &g_out && !g_err.SameFileAs(g_out)) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "tolva: standard output failed (%s): activity lines are no longer written "
                      "to it; the service goes on\n",
                      std::strerror(error));
        g_err.Append(line, kPriorityWarning);
        g_err.Flush();
    }
}

void ConsoleStream::Flush() {
    if (m_bGone || m_bFlushing) {
        return;
    }
    m_bFlushing = true;
    if (!m_bJudged) {
        Refresh();
    }
    m_bJudged = false;
    std::size_t done = 0;
    while (done < m_pending.size()) {
        const ssize_t n = WriteSome(m_pending.data() + done, m_pending.size() - done);
        if (n < 0) {
            const int error = errno;
            m_bFlushing = false;
            Failed(error);
            return;
        }
        if (n == 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
        if (done == m_pending.size() && m_nDropped > 0) {
            // The stream moves again: the gap is told where it is, and lines flow again.
            m_pending.erase(0, done);
            done = 0;
            char line[160];
            std::snprintf(line, sizeof line,
                          "tolva: %lu %s could not be written to %s in time and %s lost\n",
                          m_nDropped, m_nDropped == 1 ? "line" : "lines", m_name,
                          m_nDropped == 1 ? "is" : "are");
            m_nDropped = 0;
            Queue(line, kPriorityWarning);
        }
    }
    m_pending.erase(0, done);
    if (m_pending.empty()) {
        StopWatching();
    } else {
        Watch();
    }
    m_bFlushing = false;
}

void ConsoleStream::Queue(const std::string& text, int priority) {
    if (m_bJournal) {
        QueueForJournal(text, priority);
        return;
    }
    m_pending += text;
}

// Each line of text an entry, as the header says.
void ConsoleStream::QueueForJournal(const std::string& text, int priority) {
    if (priority == kPriorityActivity) {
        return;
    }
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end;
        std::size_t last = end;
        while (EndsInEscapedLineEnd(text, begin, last)) {
            last -= 2;
        }
        if (text.find_first_not_of(" \t", begin) < last) {
            if (priority >= 0 && priority < kPriorityInfo) {
                const char prefix[] = {'<', static_cast<char>('0' + priority), '>'};
                m_pending.append(prefix, sizeof prefix);
            }
            m_pending.append(text, begin, last - begin);
            m_pending += '\n';
        }
        begin = end + 1;
    }
}

void ConsoleStream::Append(const std::string& text, int priority) {
    if (m_bGone) {
        return;
    }
    if (m_pending.empty()) {
        // The first line since the stream was last written: judged by the file fd names now
        // (the journal's prefix included), as no event's end looks at an idle stream.
        Refresh();
        m_bJudged = true;
    }
    if (m_nDropped > 0) {
        ++m_nDropped;  // lines resume only after the gap is told, so none is out of place
        return;
    }
    if (!m_pending.empty() && m_pending.size() + text.size() + 4 > kConsoleBufferBytes) {
        Flush();  // whatever the stream takes now makes room
        if (m_bGone) {
            return;
        }
        if (!m_pending.empty() && m_pending.size() + text.size() + 4 > kConsoleBufferBytes) {
            m_nDropped = 1;
            return;
        }
    }
    Queue(text, priority);
}

ConsoleStream& StreamFor(int fd) {
    if (fd == 2) {
        g_err.Refresh();
        g_out.Refresh();
        // One file behind both (2>&1, one terminal): one queue, so their order holds.
        return g_err.SameFileAs(g_out) ? g_out : g_err;
    }
    return g_out;
}

}  // namespace

void WriteConsoleText(int fd, const std::string& text, int priority) {
    ConsoleStream& stream = StreamFor(fd);
    stream.Append(text, priority);
    if (g_nBatch == 0) {
        stream.Flush();
    }
}

void WriteConsoleError(const std::string& text, int priority) {
    FlushConsole();
    WriteConsoleText(2, text, priority);
}

void SetTextPriorityRule(TextPriorityRule rule) {
    g_textRule = rule;
}

int TextPriority(const char* text) {
    return g_textRule != nullptr && text != nullptr ? g_textRule(text) : kPriorityInfo;
}

void WriteConsoleLine(const std::string& line, int priority) {
    WriteConsoleText(1, line, priority);
}

void FlushConsole() {
    g_out.Flush();
    g_err.Flush();
}

void BeginConsoleBatch() {
    ++g_nBatch;
}

void EndConsoleBatch() {
    if (--g_nBatch != 0) {
        return;
    }
    // Every event the loop delivers ends here, and a repaint of the window is many of them:
    // a stream with nothing to write is left alone, without looking at its file again. A
    // stream that has lines waiting is tried as before, each time.
    for (ConsoleStream* stream : {&g_out, &g_err}) {
        if (stream->HasPending()) {
            stream->Flush();
        }
    }
}

bool ConsoleIsJournal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && NamesJournal(st);
}

void ShutdownConsole() {
    FlushConsole();
    g_bShutDown = true;
    for (ConsoleStream* stream : {&g_out, &g_err}) {
        stream->DropNotifier();
    }
}
