/*
 * Checks how addresses of both IP families are read from text, shown as text, and reduced from
 * IPv4-mapped IPv6 to plain IPv4. Tables pair each input with its expected family, where 0 means
 * refused. Output storage is filled with a non-zero pattern before parsing, so that bytes left
 * unwritten show up. Ports are in network order inside an address and are converted at the edges.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "InetAddress.h"

namespace {

// Takes the port in host order. The structure starts zeroed, so flow label and scope id are 0; a
// text that does not parse is reported as a failure, but the address is still returned.
SOCKADDR_INET Ipv6(const char* text, int port) {
    SOCKADDR_INET a{};
    a.Ipv6.sin6_family = AF_INET6;
    a.Ipv6.sin6_port = htons(static_cast<in_port_t>(port));
    EXPECT_EQ(inet_pton(AF_INET6, text, &a.Ipv6.sin6_addr), 1) << text;
    return a;
}

}  // namespace

TEST(InetAddress, TextsOfBothFamilies) {
    struct Case {
        const char* text;
        int family;
        const char* shown;  // the text the address is shown as
    } cases[] = {
        {"127.0.0.1", AF_INET, "127.0.0.1"},
        {"0.0.0.0", AF_INET, "0.0.0.0"},
        {"255.255.255.255", AF_INET, "255.255.255.255"},
        {"::1", AF_INET6, "::1"},
        {"::", AF_INET6, "::"},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", AF_INET6, "2001:db8::1"},
        {"::ffff:192.0.2.1", AF_INET6, "::ffff:192.0.2.1"},
        // inet_addr would take these; an address literal is four decimal numbers.
        {"127.1", 0, ""},
        {"0x7f.0.0.1", 0, ""},
        {"localhost", 0, ""},
        {"", 0, ""},
        {"1.2.3.4 ", 0, ""},
    };
    for (const auto& c : cases) {
        unsigned char bytes[16];
        std::memset(bytes, 0xA5, sizeof bytes);
        EXPECT_EQ(InetAddr(c.text, bytes), c.family) << c.text;
        // Family 0 is passed on as well: a refused text must be shown as an empty string.
        EXPECT_STREQ(InetNtoa(c.family, bytes), c.shown) << c.text;
        if (c.family == 0) {
            // Refusal clears all 16 bytes, so no caller sees a stale or half-parsed address.
            EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 16), std::string(16, '\0'));
        }
    }
    unsigned char bytes[16];
    EXPECT_EQ(InetAddr(nullptr, bytes), 0);
}

TEST(InetAddress, AMappedIPv4ClientBecomesThePlainIPv4Address) {
    SOCKADDR_INET a = Ipv6("::ffff:192.0.2.7", 4242);
    UnmapIPv4Address(&a);
    ASSERT_EQ(a.si_family, AF_INET);
    EXPECT_EQ(ntohs(InetPort(a)), 4242);
    EXPECT_STREQ(InetNtoa(a), "192.0.2.7");
    // 16 is the size of sockaddr_in: the length must follow the new family, not stay that of IPv6.
    EXPECT_EQ(InetLength(a), 16);

    // Only the mapped form: an IPv4-compatible or a plain IPv6 address stays IPv6.
    for (const char* text : {"::1", "::192.0.2.7", "2001:db8::ffff:192.0.2.7"}) {
        SOCKADDR_INET b = Ipv6(text, 79);
        UnmapIPv4Address(&b);
        EXPECT_EQ(b.si_family, AF_INET6) << text;
        EXPECT_STREQ(InetNtoa(b), InetNtoa(Ipv6(text, 79))) << text;
        EXPECT_EQ(ntohs(InetPort(b)), 79);
        EXPECT_EQ(InetLength(b), static_cast<int>(sizeof(sockaddr_in6)));
    }
}

TEST(InetAddress, ListenAddressesAreLiteralsOfEitherFamily) {
    struct Case {
        const char* text;
        int family;       // 0: refused
        const char* why;  // part of the reason given
    } cases[] = {
        {"0.0.0.0", AF_INET, nullptr},
        {"127.0.0.1", AF_INET, nullptr},
        {"::", AF_INET6, nullptr},
        {"::1", AF_INET6, nullptr},
        {"", 0, "no address"},
        {"[::1]", 0, "without brackets"},
        {"fe80::1%lo", 0, "zone"},
        {"::1::2", 0, "not a valid IPv6 address"},
        {"localhost", 0, "host names are not looked up"},
        {"127.0.0.256", 0, "not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        SOCKADDR_INET a;
        std::memset(&a, 0xA5, sizeof a);
        // Null means success; otherwise the result is the reason for refusal. The port goes in
        // already in network order.
        const char* why = ParseListenAddress(c.text, htons(7979), &a);
        if (c.family == 0) {
            ASSERT_NE(why, nullptr) << c.text;
            // Matches only part of the reason, so the wording around it can change.
            EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.text << ": " << why;
            continue;
        }
        ASSERT_EQ(why, nullptr) << c.text << ": " << why;
        EXPECT_EQ(a.si_family, c.family) << c.text;
        EXPECT_EQ(ntohs(InetPort(a)), 7979) << c.text;
        // Works because the accepted texts in the table are already in their shortest form.
        EXPECT_STREQ(InetNtoa(a), c.text);
    }
    SOCKADDR_INET a;
    EXPECT_NE(ParseListenAddress(nullptr, 0, &a), nullptr);
}
