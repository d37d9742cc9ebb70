/*
 * Converts between socket addresses, raw address bytes and text for both IP families. Incoming
 * text goes through InetAddr, which tries IPv4 before IPv6 and returns the family along with the
 * bytes; ParseListenAddress uses it to fill a whole record or to say why it cannot. Outgoing text
 * goes through InetNtoa, which writes into one buffer per thread, so both overloads overwrite the
 * text of the call before.
 */
#include "InetAddress.h"

#include <arpa/inet.h>

#include <cstring>

int InetLength(const SOCKADDR_INET& a) {
    return a.si_family == AF_INET6 ? static_cast<int>(sizeof(sockaddr_in6))
                                   : static_cast<int>(sizeof(sockaddr_in));
}

void UnmapIPv4Address(SOCKADDR_INET* a) {
    if (a->si_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&a->Ipv6.sin6_addr)) {
        return;
    }
    // Port and address are copied out first, because the two views share the storage that the
    // memset wipes.
    const in_port_t port = a->Ipv6.sin6_port;
    in_addr v4{};
    std::memcpy(&v4, a->Ipv6.sin6_addr.s6_addr + 12, sizeof v4);  // the last four bytes
    std::memset(a, 0, sizeof *a);
    a->Ipv4.sin_family = AF_INET;
    a->Ipv4.sin_port = port;
    a->Ipv4.sin_addr = v4;
}

const char* InetNtoa(int family, const void* address) {
    thread_local char text[kInetTextSize];
    text[0] = '\0';
    if (family == AF_INET || family == AF_INET6) {
        if (inet_ntop(family, address, text, sizeof text) == nullptr) {
            text[0] = '\0';  // cannot happen with a buffer of this size
        }
    }
    return text;
}

const char* InetNtoa(const SOCKADDR_INET& a) {
    if (a.si_family == AF_INET6) {
        return InetNtoa(AF_INET6, &a.Ipv6.sin6_addr);
    }
    return InetNtoa(a.si_family, &a.Ipv4.sin_addr);
}

int InetAddr(const char* text, unsigned char (&bytes)[16]) {
    std::memset(bytes, 0, sizeof bytes);
    if (text == nullptr) {
        return 0;
    }
    // inet_pton takes exactly four dotted decimal numbers for IPv4, unlike inet_aton.
    if (inet_pton(AF_INET, text, bytes) == 1) {
        return AF_INET;
    }
    if (inet_pton(AF_INET6, text, bytes) == 1) {
        return AF_INET6;
    }
    // Keeps the promise of all-zero bytes on failure, whatever the two attempts left behind.
    std::memset(bytes, 0, sizeof bytes);
    return 0;
}

const char* ParseListenAddress(const char* text, in_port_t port, SOCKADDR_INET* a) {
    // Cleared before the checks, so a refused text leaves a record with family 0, and an IPv6 one
    // gets zero flow and scope fields.
    std::memset(a, 0, sizeof *a);
    if (text == nullptr || *text == '\0') {
        return "no address given";
    }
    if (*text == '[') {
        return "an IPv6 address is given without brackets";
    }
    unsigned char bytes[16];
    switch (InetAddr(text, bytes)) {
        case AF_INET:
            a->Ipv4.sin_family = AF_INET;
            std::memcpy(&a->Ipv4.sin_addr, bytes, sizeof a->Ipv4.sin_addr);
            break;
        case AF_INET6:
            a->Ipv6.sin6_family = AF_INET6;
            std::memcpy(&a->Ipv6.sin6_addr, bytes, sizeof a->Ipv6.sin6_addr);
            break;
        default:
            // Tested before the colon, since "fe80::1%eth0" holds both and the zone is the more
            // exact reason.
            if (std::strchr(text, '%') != nullptr) {
                return "an address with a zone (%) is not supported";
            }
            if (std::strchr(text, ':') != nullptr) {
                return "not a valid IPv6 address";
            }
            return "not an IPv4 or IPv6 address; host names are not looked up";
    }
    SetInetPort(a, port);
    return nullptr;
}
