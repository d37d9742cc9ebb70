// The far ends: plain non-blocking POSIX clients on loopback, written without the program's
// socket layer. A script addresses them by slot; every connection a slot ever made is kept
// with what it sent and what it received, so that the replies can be judged afterwards.
#pragma once

#include <string>
#include <vector>

namespace fuzz {

struct Connection {
    int fd = -1;
    bool v6 = false;
    std::string address;  // as the server shows it
    int port = 0;         // the client's own port
    bool writeShut = false;
    bool reading = true;  // false once it stopped reading or went away
    bool gone = false;    // closed or reset
    bool reset = false;
    bool eof = false;  // the server's close has been read
    std::string sent, received;
};

class Clients {
  public:
    static constexpr int kSlots = 4;
    // At most this many connections wait to be accepted: the listening backlog is 3, and a
    // connection beyond it would wait for a retransmission.
    static constexpr int kMostWaiting = 3;

    explicit Clients(int port) : m_nPort(port) {}
    ~Clients();
    Clients(const Clients&) = delete;
    Clients& operator=(const Clients&) = delete;

    // Each returns false when it did nothing (no client in the slot, or not possible now).
    // waiting: the connections the service has not yet taken from its listening socket.
    bool Connect(int slot, bool v6, int waiting);
    bool Send(int slot, const std::string& bytes);
    bool HalfClose(int slot);
    bool Close(int slot);
    bool Reset(int slot);
    bool Read(int slot);
    bool StopReading(int slot);

    // Reads what has arrived on every connection still reading.
    void ReadAll();
    void CloseAll();

    const std::vector<Connection>& Connections() const { return m_conns; }
    // The connection the server shows with this address and port, or -1.
    int Find(const std::string& address, int port) const;
    bool Open(int slot) const { return Live(slot) != nullptr; }

  private:
    Connection* Live(int slot);
    const Connection* Live(int slot) const;
    void ReadInto(Connection& c);
    void Drop(Connection& c);

    int m_nPort;
    int m_slots[kSlots] = {-1, -1, -1, -1};
    std::vector<Connection> m_conns;
};

}  // namespace fuzz
