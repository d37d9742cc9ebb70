// A name server that never answers: it takes every datagram and every connection on its
// address and port, over UDP and TCP, reads what comes and drops it. What a resolver meets
// when a name server is down behind a firewall that drops, or overloaded: no refusal, no
// answer, only its own timeouts.
#pragma once

#include <atomic>
#include <string>
#include <thread>

class SilentNameServer {
  public:
    SilentNameServer() = default;
    SilentNameServer(const SilentNameServer&) = delete;
    SilentNameServer& operator=(const SilentNameServer&) = delete;
    ~SilentNameServer();

    // Listens on an IPv4 address; port 0 takes one the system picks (the same number for
    // both protocols). False, with errno set, when either socket cannot be had.
    bool Start(const std::string& address, int port);
    const std::string& Address() const { return m_address; }
    int Port() const { return m_port; }
    // Questions taken so far: datagrams, and connections made.
    int Questions() const { return m_questions.load(); }

  private:
    void Serve();
    bool Bind(const std::string& address, int port);

    std::string m_address;
    int m_port = 0;
    int m_udp = -1;
    int m_tcp = -1;
    int m_stop[2] = {-1, -1};
    std::atomic<int> m_questions{0};
    std::thread m_thread;
};

// The threads of a process, as /proc/PID/status counts them ("self" for this one); -1 when
// it cannot be read.
int ThreadsOf(const std::string& pid);
