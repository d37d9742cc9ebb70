// The per-source share of the sessions on a clock of our own: who is admitted, what a release
// gives back, and the summary line of the refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>

#include "RunTime.h"
#include "SourceShare.h"

namespace {

PeerAddress Addr(const char* text) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, text, v4) == 1) {
        return PeerAddress::FromV4(v4);
    }
    unsigned char v6[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, v6), 1) << text;
    return PeerAddress::FromV6(v6);
}

class SourceShareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_oldClock = SetPlatformClock({nullptr, [this] { return m_ticks; }, nullptr});
    }
    void TearDown() override { SetPlatformClock(m_oldClock); }

    std::string Summary(CSourceShare& share) {
        char line[CSourceShare::kSummarySize];
        return share.TakeSummary(line, sizeof line) ? std::string(line) : "<none>";
    }

    DWORD m_ticks = 5000;
    PlatformClock m_oldClock;
};

}  // namespace

TEST_F(SourceShareTest, ASourceHoldsItsShareAndARelease) {
    CSourceShare share(2);
    EXPECT_TRUE(share.Admit(Addr("192.0.2.7")));
    EXPECT_TRUE(share.Admit(Addr("192.0.2.7")));
    EXPECT_FALSE(share.Admit(Addr("192.0.2.7")));
    EXPECT_TRUE(share.Admit(Addr("192.0.2.8")));  // another source has a share of its own
    EXPECT_EQ(share.Holding(Addr("192.0.2.7")), 2);
    share.Release(Addr("192.0.2.7"));
    EXPECT_TRUE(share.Admit(Addr("192.0.2.7")));
    EXPECT_FALSE(share.Admit(Addr("192.0.2.7")));
    // An IPv6 address counts by its /64: another address in it is the same source.
    EXPECT_TRUE(share.Admit(Addr("2001:db8:7:1::1")));
    EXPECT_TRUE(share.Admit(Addr("2001:db8:7:1:ffff::2")));
    EXPECT_FALSE(share.Admit(Addr("2001:db8:7:1::3")));
    EXPECT_TRUE(share.Admit(Addr("2001:db8:7:2::1")));
    // Sources that hold nothing are not kept; a release of one never admitted changes nothing.
    for (const char* a : {"192.0.2.7", "192.0.2.7", "192.0.2.8", "2001:db8:7:1::1",
                          "2001:db8:7:1::2", "2001:db8:7:2::1", "198.51.100.1"}) {
        share.Release(Addr(a));
    }
    EXPECT_EQ(share.SourceCount(), 0);
}

TEST_F(SourceShareTest, TheSummaryComesAtMostOnceASecondAndNamesTheSourcesRefusedMost) {
    CSourceShare share(1);
    EXPECT_EQ(share.SummaryDelay(), -1);
    for (const char* a :
         {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5", "2001:db8::1"}) {
        EXPECT_TRUE(share.Admit(Addr(a)));
    }
    struct Refusals {
        const char* source;
        int times;
    } refusals[] = {
        {"192.0.2.4", 1}, {"2001:db8::9", 5}, {"192.0.2.2", 3}, {"192.0.2.5", 1}, {"192.0.2.3", 3}};
    for (const auto& r : refusals) {
        for (int i = 0; i < r.times; ++i) {
            EXPECT_FALSE(share.Admit(Addr(r.source)));
        }
    }
    EXPECT_EQ(share.SummaryDelay(), 1000);
    EXPECT_EQ(Summary(share), "<none>");
    m_ticks += 999;
    EXPECT_EQ(share.SummaryDelay(), 1);
    m_ticks += 1;
    // The most refused first, equals by address; the rest counted together.
    EXPECT_EQ(Summary(share),
              "***Per-source sessions (1 each): refused 5 connections from 2001:db8::/64, 3 from "
              "192.0.2.2, 3 from 192.0.2.3, 2 more from 2 other sources");
    EXPECT_EQ(share.SummaryDelay(), -1);
    EXPECT_FALSE(share.Admit(Addr("192.0.2.1")));
    m_ticks += 1000;
    EXPECT_EQ(Summary(share),
              "***Per-source sessions (1 each): refused 1 connection from 192.0.2.1");
    // A line cut to the room given stays a line.
    EXPECT_FALSE(share.Admit(Addr("192.0.2.1")));
    m_ticks += 1000;
    char small[24];
    ASSERT_TRUE(share.TakeSummary(small, sizeof small));
    EXPECT_EQ(std::string(small), "***Per-source sessions ");
}
