// A connection's peer address as 16 bytes, whatever its family.
//
// An IPv6 address is its own 16 bytes; an IPv4 address is stored in its mapped form
// (::ffff:a.b.c.d, RFC 4291 2.5.5.2), so one key and one comparison serve both families.
#pragma once

#include <cstring>

struct PeerAddress {
    unsigned char bytes[16];

    // The mapped form of an IPv4 address given in network byte order.
    static PeerAddress FromV4(const unsigned char (&v4)[4]) {
        PeerAddress a{};
        a.bytes[10] = 0xff;
        a.bytes[11] = 0xff;
        std::memcpy(a.bytes + 12, v4, sizeof v4);
        return a;
    }
    static PeerAddress FromV6(const unsigned char (&v6)[16]) {
        PeerAddress a{};
        std::memcpy(a.bytes, v6, sizeof v6);
        return a;
    }
    // True for the mapped form of an IPv4 address; its four bytes are bytes[12..15].
    bool IsV4() const {
        static constexpr unsigned char kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        return std::memcmp(bytes, kPrefix, sizeof kPrefix) == 0;
    }
};
