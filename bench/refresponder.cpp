// refresponder: the least a finger server can do, as a yardstick for this machine.
//
// One thread, one epoll loop: accept, read until the query's line end (or the client's
// close, or 512 bytes), write one fixed reply, close. No logging, no parsing, no state beyond
// the bytes in flight. It listens on 127.0.0.1 only and ends by itself after its lifetime,
// or on SIGINT or SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each client socket goes through two phases held in a table indexed by descriptor: collecting the
// query, then sending the reply. The main loop hands listener events to AcceptAll and the rest to
// OnReady, which moves a connection from the first phase to the second; Reply and Drop finish it.
// Sockets are non-blocking and progress is stored per connection, so a slow client never holds up
// the others. The signal handler only sets this flag, which the loop tests between waits.
volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

// Progress of one client; an entry with open false is a free place whose other fields are stale
// until the next accept resets them.
struct Conn {
    bool open = false;
    std::size_t received = 0;
    std::size_t sent = 0;
    bool replying = false;
};

constexpr std::size_t kMaxQuery = 512;

class Responder {
  public:
    Responder(std::string reply, int listenFd, int epollFd)
        : m_reply(std::move(reply)), m_listen(listenFd), m_epoll(epollFd) {}

    // Drains the accept queue until accept4 fails, which relies on the listener being
    // non-blocking: a blocking one would stall the loop here once the queue is empty.
    void AcceptAll() {
        for (;;) {
            int fd = accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                return;  // EAGAIN, or a connection that died in the queue
            }
            // The descriptor is the index, so the table grows to fit it with some room to spare:
            // descriptor 70 on an empty table gives 134 entries.
            if (static_cast<std::size_t>(fd) >= m_conns.size()) {
                m_conns.resize(static_cast<std::size_t>(fd) + 64);
            }
            // The kernel reuses descriptor numbers, so the counts left by an earlier connection
            // must be cleared here.
            m_conns[static_cast<std::size_t>(fd)] = Conn{true, 0, 0, false};
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = fd;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0) {
                Drop(fd);
            }
        }
    }

    void OnReady(int fd, std::uint32_t events) {
        if (fd < 0 || static_cast<std::size_t>(fd) >= m_conns.size() ||
            !m_conns[static_cast<std::size_t>(fd)].open) {
            return;
        }
        Conn& c = m_conns[static_cast<std::size_t>(fd)];
        if (c.replying) {
            Reply(fd, c);
            return;
        }
        if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) {
            return;
        }
        char buf[kMaxQuery];
        // One read per event is enough, because epoll is level-triggered and reports the socket
        // again while bytes remain.
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                Drop(fd);
            }
            return;
        }
        // The query bytes are not kept: each chunk is searched as it arrives, so a line end is
        // found however the query is split. Zero bytes means the client has finished sending, and
        // it still gets the reply.
        bool complete = n == 0 || std::memchr(buf, '\n', static_cast<std::size_t>(n)) != nullptr;
        c.received += static_cast<std::size_t>(n);
        // Without a line end, chunks of 300 and 250 bytes make 550 and start the reply at the
        // second one.
        if (complete || c.received >= kMaxQuery) {
            c.replying = true;
            Reply(fd, c);
        }
    }

  private:
    // Sends from c.sent onwards, so it can be called again after a full socket buffer: if 60000 of
    // 100000 bytes were taken, the next call resumes at offset 60000. An empty reply just closes
    // the connection.
    void Reply(int fd, Conn& c) {
        while (c.sent < m_reply.size()) {
            ssize_t n = send(fd, m_reply.data() + c.sent, m_reply.size() - c.sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    epoll_event ev{};
                    ev.events = EPOLLOUT;
                    ev.data.fd = fd;
                    (void)epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);  // else it stays on EPOLLIN
                    return;
                }
                // Any other send error gives up on the rest of the reply and closes.
                break;
            }
            c.sent += static_cast<std::size_t>(n);
        }
        Drop(fd);
    }

    void Drop(int fd) {
        m_conns[static_cast<std::size_t>(fd)].open = false;
        close(fd);  // closing removes it from the epoll set
    }

    std::string m_reply;
    int m_listen;
    int m_epoll;
    std::vector<Conn> m_conns;
};

int Listen(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    int one = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // restarts within 60 s
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 1024) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    long lifetimeS = 900;
    std::string replyFile;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port") {
            port = std::atoi(argv[i + 1]);
        } else if (a == "--reply-file") {
            replyFile = argv[i + 1];
        } else if (a == "--lifetime-s") {
            lifetimeS = std::atol(argv[i + 1]);
        } else {
            port = 0;
            break;
        }
    }
    // Options come in pairs after the program name, so a valid argc is odd; an even one means a
    // last option without its value, which the loop above skips. Text that atoi cannot read gives
    // 0 and fails the range test too.
    if (port < 1 || port > 65535 || replyFile.empty() || lifetimeS < 1 || argc % 2 == 0) {
        std::fprintf(stderr,
                     "usage: refresponder --port N --reply-file FILE [--lifetime-s S]\n"
                     "  serves FILE's bytes to every connection on 127.0.0.1:N; ends after S "
                     "seconds (default 900)\n");
        return 2;
    }
    std::ifstream in(replyFile, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "refresponder: cannot read %s\n", replyFile.c_str());
        return 1;
    }
    std::string reply((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    (void)sigaction(SIGINT, &sa, nullptr);  // only fails for invalid signal numbers
    (void)sigaction(SIGTERM, &sa, nullptr);

    int lfd = Listen(port);
    if (lfd < 0) {
        std::fprintf(stderr, "refresponder: cannot listen on 127.0.0.1:%d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    int efd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event lev{};
    lev.events = EPOLLIN;
    lev.data.fd = lfd;
    if (efd < 0 || epoll_ctl(efd, EPOLL_CTL_ADD, lfd, &lev) != 0) {
        std::perror("refresponder: epoll");
        return 1;
    }
    Responder responder(std::move(reply), lfd, efd);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetimeS);
    std::vector<epoll_event> events(256);
    while (g_stop == 0 && std::chrono::steady_clock::now() < end) {
        // The 500 ms limit lets an idle loop notice the end of its lifetime. A signal makes the
        // call return -1, so the inner loop is skipped and g_stop is tested at once.
        int n = epoll_wait(efd, events.data(), static_cast<int>(events.size()), 500);
        for (int k = 0; k < n; ++k) {
            if (events[k].data.fd == lfd) {
                responder.AcceptAll();
            } else {
                responder.OnReady(events[k].data.fd, events[k].events);
            }
        }
    }
    close(efd);
    close(lfd);
    return 0;
}
