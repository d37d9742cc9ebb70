// Addresses of either IP family, for the code that was written for IPv4 records only: a
// socket address that holds an IPv4 or an IPv6 address, and the text conversions that
// inet_ntoa and inet_addr make for IPv4.
//
// An IPv4 client of a dual-stack IPv6 socket arrives as the IPv4-mapped address
// ::ffff:a.b.c.d. UnmapIPv4Address turns it back into the plain IPv4 address, so that such a
// client reads, logs and is looked up exactly as it would be on an IPv4 socket.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

// A socket address of either family; si_family says which view holds it. It is a real
// socket address: socket calls take &a.sa with InetLength(a) (bind) or sizeof a (the
// address queries). The port sits at the same place in both views.
union SOCKADDR_INET {
    sockaddr sa;
    sockaddr_in Ipv4;
    sockaddr_in6 Ipv6;
    sa_family_t si_family;
};
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(sockaddr_in6, sin6_port));

// The port, in network byte order (like sin_port).
inline in_port_t InetPort(const SOCKADDR_INET& a) {
    return a.Ipv4.sin_port;
}
inline void SetInetPort(SOCKADDR_INET* a, in_port_t port) {
    a->Ipv4.sin_port = port;
}
// The length of the family's own record: 16 for IPv4, 28 for IPv6.
int InetLength(const SOCKADDR_INET& a);

// ::ffff:a.b.c.d becomes a.b.c.d with the same port; every other address stays as it is.
void UnmapIPv4Address(SOCKADDR_INET* a);

// The longest address text, its terminator included (an IPv6 address with an IPv4 tail).
constexpr std::size_t kInetTextSize = INET6_ADDRSTRLEN;

// The text of an address: dotted for IPv4 (4 bytes), the shortest form for IPv6 (16 bytes,
// "::1"); empty for any other family. It stays in a buffer of the calling thread until its
// next call, as inet_ntoa's does.
const char* InetNtoa(int family, const void* address);
const char* InetNtoa(const SOCKADDR_INET& a);

// The address that a text of either form names, in network byte order: returns AF_INET with
// the 4 bytes in the front of bytes, AF_INET6 with all 16 bytes, or 0 (bytes all zero) when
// the text is neither a dotted IPv4 address nor an IPv6 address.
int InetAddr(const char* text, unsigned char (&bytes)[16]);

// A local address to listen on, from its literal and a port (network byte order). Returns
// null with the address filled in, or why the text is not taken. Host names are not looked
// up: an address literal names one address, a name may stand for several or none.
const char* ParseListenAddress(const char* text, in_port_t port, SOCKADDR_INET* a);
