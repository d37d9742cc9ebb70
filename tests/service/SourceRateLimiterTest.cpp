// The per-source connection rate on a clock of our own.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "RunTime.h"
#include "SourceRateLimiter.h"

namespace {

// "a.b.c.d" or an IPv6 text, as the socket layer would hand it over.
PeerAddress Addr(const char* text) {
    unsigned char v4[4];
    if (inet_pton(AF_INET, text, v4) == 1) {
        return PeerAddress::FromV4(v4);
    }
    // Zeroed because the EXPECT below reports a bad text without stopping: the bytes passed on are
    // then never indeterminate.
    unsigned char v6[16] = {};
    EXPECT_EQ(inet_pton(AF_INET6, text, v6), 1) << text;
    return PeerAddress::FromV6(v6);
}

// The limiter takes its time from the platform clock, so the tests drive both the refill of the
// buckets and the summary's window by adding to m_ticks, with no real waiting.
class SourceRateLimiterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda reads the member at each call, so a change of m_ticks is seen at once by a
        // limiter that already exists.
        m_oldClock = SetPlatformClock({nullptr, [this] { return m_ticks; }, nullptr});
    }
    // The clock is shared by the whole process and its lambda holds this fixture's address, so the
    // old clock has to be back before the fixture is destroyed.
    void TearDown() override { SetPlatformClock(m_oldClock); }

    // In milliseconds, and unsigned, so that adding past the top wraps round to 0 as the wrap case
    // needs.
    DWORD m_ticks = 1000000;
    PlatformClock m_oldClock;
};

// Each step moves the clock on, then offers one connection from the source.
struct Step {
    DWORD advanceMs;
    const char* source;
    bool admitted;
};
struct RateCase {
    const char* name;
    int perSecond;
    int tableSize;
    // Goes into m_ticks before the limiter is built; the steps' advances add to it.
    DWORD startTicks;
    std::vector<Step> steps;
};

// With N a second a source starts with N connections in hand and earns one back every 1000 / N ms.
// For N = 2: two admitted at 0 ms, refused at 0 and 499, admitted at 500, refused at 500 and 750,
// admitted at 1000. In the wrap case the start lies 512 below the wrap, so the tick reads 88 after
// 600 ms (refused) and 488 after 1000 ms (admitted): the elapsed time has to come out right
// although the later tick is the smaller number.
const RateCase kRateCases[] = {
    {"a burst of N, then refused",
     3,
     16,
     1000000,
     {{0, "127.0.0.2", true},
      {0, "127.0.0.2", true},
      {0, "127.0.0.2", true},
      {0, "127.0.0.2", false}}},
    {"N a second come back one by one",
     2,
     16,
     1000000,
     {{0, "127.0.0.2", true},
      {0, "127.0.0.2", true},
      {0, "127.0.0.2", false},
      {499, "127.0.0.2", false},
      {1, "127.0.0.2", true},
      {0, "127.0.0.2", false},
      {250, "127.0.0.2", false},
      {250, "127.0.0.2", true}}},
    {"one a second",
     1,
     16,
     1000000,
     {{0, "127.0.0.2", true}, {999, "127.0.0.2", false}, {1, "127.0.0.2", true}}},
    {"a quiet spell gives back the burst, no more",
     2,
     16,
     1000000,
     {{0, "127.0.0.2", true},
      {0, "127.0.0.2", true},
      {0, "127.0.0.2", false},
      {600000, "127.0.0.2", true},
      {0, "127.0.0.2", true},
      {0, "127.0.0.2", false}}},
    {"refused attempts do not hold the bucket back",
     1,
     16,
     1000000,
     {{0, "127.0.0.2", true},
      {100, "127.0.0.2", false},
      {100, "127.0.0.2", false},
      {300, "127.0.0.2", false},
      {500, "127.0.0.2", true}}},
    {"the tick count's wrap",
     1,
     16,
     0xFFFFFE00u,
     {{0, "127.0.0.2", true}, {600, "127.0.0.2", false}, {400, "127.0.0.2", true}}},
    {"each IPv4 address is a source of its own",
     1,
     16,
     1000000,
     {{0, "127.0.0.2", true},
      {0, "127.0.0.3", true},
      {0, "127.0.0.2", false},
      {0, "::ffff:127.0.0.2", false},  // the mapped form is the same address
      {0, "10.0.0.2", true}}},
    {"an IPv6 source is its /64",
     1,
     16,
     1000000,
     {{0, "2001:db8:1:2::1", true},
      {0, "2001:db8:1:2:ffff:ffff:ffff:ffff", false},
      {0, "2001:db8:1:3::1", true},
      {0, "2001:db8:1:2:abcd::", false},
      {0, "::1", true},
      {0, "::2", false},
      {0, "::ffff:0.0.0.1", true}}},  // IPv4 0.0.0.1, not ::/64
    {"the source seen longest ago makes room",
     1,
     3,
     1000000,
     {{0, "10.0.0.1", true},
      {1, "10.0.0.2", true},
      {1, "10.0.0.3", true},
      {1, "10.0.0.4", true},   // 10.0.0.1 goes
      {1, "10.0.0.1", true},   // back with a full bucket; 10.0.0.2 goes
      {1, "10.0.0.3", false},  // still in the table, its bucket spent
      {1, "10.0.0.2", true}}},
    {"a refused attempt counts as seen",
     1,
     3,
     1000000,
     {{0, "10.0.0.1", true},
      {1, "10.0.0.2", true},
      {1, "10.0.0.3", true},
      {1, "10.0.0.1", false},
      {1, "10.0.0.4", true},   // 10.0.0.2 goes, not 10.0.0.1
      {1, "10.0.0.1", false},  // kept its spent bucket
      {1, "10.0.0.2", true}}},
};

// Each case gets a limiter of its own, so no bucket or table entry carries over from one case to
// the next.
TEST_F(SourceRateLimiterTest, AdmitsAtTheRateWithABurstPerSource) {
    for (const RateCase& c : kRateCases) {
        SCOPED_TRACE(c.name);
        // Set before the limiter is built, so that a tick read during construction would already
        // belong to this case.
        m_ticks = c.startTicks;
        CSourceRateLimiter limiter(c.perSecond, c.tableSize);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            m_ticks += step.advanceMs;
            // Admit changes what it measures: it spends from the bucket and marks the source as
            // just seen. One step must therefore call it exactly once.
            EXPECT_EQ(limiter.Admit(Addr(step.source)), step.admitted)
                << "step " << i << ": " << step.source;
            // Holds after refused steps too, and at the steps where a new source pushes an old one
            // out.
            EXPECT_LE(limiter.SourceCount(), c.tableSize);
        }
    }
}

// No address repeats here, so each connection is admitted from a full bucket: a full table makes
// room for a newcomer and does not refuse it.
TEST_F(SourceRateLimiterTest, TableNeverGrowsBeyondItsSize) {
    CSourceRateLimiter limiter(1);
    for (int i = 0; i < 3 * CSourceRateLimiter::kDefaultTableSize; ++i) {
        unsigned char v4[4] = {10, static_cast<unsigned char>(i >> 16),
                               static_cast<unsigned char>(i >> 8), static_cast<unsigned char>(i)};
        // One tick apart, so that which source was seen longest ago is never a tie.
        ++m_ticks;
        EXPECT_TRUE(limiter.Admit(PeerAddress::FromV4(v4)));
    }
    EXPECT_EQ(limiter.SourceCount(), CSourceRateLimiter::kDefaultTableSize);
}

std::string Summary(CSourceRateLimiter& limiter) {
    // The starting text shows whether the buffer was written: "(none: untouched)" means that
    // TakeSummary returned false and left it alone.
    char line[CSourceRateLimiter::kSummarySize] = "untouched";
    bool taken = limiter.TakeSummary(line, sizeof line);
    return taken ? std::string(line) : "(none: " + std::string(line) + ")";
}

// SummaryDelay is -1 while no refusal waits to be told, otherwise the milliseconds left until 1000
// have passed since the first refusal of the window; TakeSummary gives nothing before that reaches
// 0.
TEST_F(SourceRateLimiterTest, SummaryComesOnceASecondWithTheWindowsCount) {
    CSourceRateLimiter limiter(1);
    EXPECT_EQ(limiter.SummaryDelay(), -1);
    EXPECT_TRUE(limiter.Admit(Addr("127.0.0.2")));
    EXPECT_EQ(limiter.SummaryDelay(), -1) << "nothing refused yet";

    // All three fall on the tick of the admission: the first opens the window, the others only add
    // to its count.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(limiter.Admit(Addr("127.0.0.2")));
    }
    EXPECT_EQ(limiter.SummaryDelay(), 1000);
    EXPECT_EQ(Summary(limiter), "(none: untouched)");
    m_ticks += 999;
    EXPECT_EQ(limiter.SummaryDelay(), 1);
    EXPECT_EQ(Summary(limiter), "(none: untouched)");
    m_ticks += 1;
    EXPECT_EQ(limiter.SummaryDelay(), 0);
    // Due at exactly 1000 ms. Taking the line also clears the count, hence the -1 that follows.
    EXPECT_EQ(Summary(limiter), "***Per-source rate: refused 3 connections from 127.0.0.2");
    EXPECT_EQ(limiter.SummaryDelay(), -1);
    EXPECT_EQ(Summary(limiter), "(none: untouched)") << "each refusal is told once";

    // The next window opens with the next refusal, not at the end of the last one.
    m_ticks += 500;
    // 1500 ms after the only admission so far the bucket is full again, but full means one
    // connection at this rate, so the next attempt on the same tick is refused.
    EXPECT_TRUE(limiter.Admit(Addr("127.0.0.2")));  // admitted ones are not told
    EXPECT_EQ(limiter.SummaryDelay(), -1);
    EXPECT_FALSE(limiter.Admit(Addr("127.0.0.2")));
    EXPECT_EQ(limiter.SummaryDelay(), 1000);
    m_ticks += 600;
    // 600 ms earn back only part of a connection. This refusal joins the open window without
    // moving its end, which leaves 1000 - 600 = 400 ms.
    EXPECT_FALSE(limiter.Admit(Addr("127.0.0.2")));
    EXPECT_EQ(limiter.SummaryDelay(), 400);
    m_ticks += 400;
    EXPECT_EQ(Summary(limiter), "***Per-source rate: refused 2 connections from 127.0.0.2");
}

struct SummaryCase {
    const char* name;
    int tableSize;
    std::vector<const char*> offered;  // at one moment, in this order
    std::string line;
};

const SummaryCase kSummaryCases[] = {
    {"several sources: the one refused most is named",
     16,
     {"127.0.0.3", "127.0.0.3", "127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.2", "2001:db8::5",
      "2001:db8::6", "2001:db8::7"},
     "***Per-source rate: refused 3 connections from 127.0.0.2, 3 more from 2 other sources"},
    {"an IPv6 source by its /64",
     16,
     {"2001:db8:0:7::1", "2001:db8:0:7::2"},
     "***Per-source rate: refused 1 connection from 2001:db8:0:7::/64"},
    {"refusals of a source that lost its place still count",
     2,
     {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"},
     "***Per-source rate: refused 1 connection from 10.0.0.2, 2 more from 1 other source"},
    {"a source that lost its place and came back is one source",
     2,
     {"127.40.0.1", "127.40.0.1", "127.40.0.1", "10.0.0.1", "10.0.0.2", "127.40.0.1", "127.40.0.1"},
     "***Per-source rate: refused 3 connections from 127.40.0.1"},
    {"every refused source lost its place",
     1,
     {"10.0.0.1", "10.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.2", "10.0.0.3"},
     "***Per-source rate: refused 3 connections from 2 sources"},
};

TEST_F(SourceRateLimiterTest, SummaryNamesTheSourceAndCountsTheRest) {
    for (const SummaryCase& c : kSummaryCases) {
        SCOPED_TRACE(c.name);
        CSourceRateLimiter limiter(1, c.tableSize);
        for (const char* source : c.offered) {
            (void)limiter.Admit(Addr(source));
        }
        // The offers of a case share one tick, so the line is due exactly one interval later.
        m_ticks += CSourceRateLimiter::kSummaryIntervalMs;
        EXPECT_EQ(Summary(limiter), c.line);
    }
}

// A source that lost its place in the table and comes back within the window is still one
// source, its refusals from before and after together under its name.
TEST_F(SourceRateLimiterTest, ASourceThatLostItsPlaceAndCameBackIsOneSource) {
    // Uses the default table size; the 1100 newcomers below must be no fewer than that, or the
    // refused sources would keep their places.
    CSourceRateLimiter limiter(1);
    // Runs on across the calls of manyOthers, so each call brings addresses not used before.
    int next = 0;
    auto manyOthers = [&] {  // enough new sources to push every refused one out
        for (int i = 0; i < 1100; ++i, ++next) {
            unsigned char v4[4] = {10, 1, static_cast<unsigned char>(next >> 8),
                                   static_cast<unsigned char>(next)};
            ++m_ticks;
            EXPECT_TRUE(limiter.Admit(PeerAddress::FromV4(v4)));
        }
    };
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.2")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.2")));
    manyOthers();
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.1")));  // back with a full bucket, as before
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    // Needs no step of the clock: manyOthers moved it on by 1100 ms, past the end of the window
    // that the first refusal opened. The count is 2 from before the loss of the place and 1 from
    // after.
    EXPECT_EQ(Summary(limiter),
              "***Per-source rate: refused 3 connections from 127.40.0.1, 1 more from 1 other "
              "source");

    // Out and back twice in one window; and a window later, nothing of it is left.
    m_ticks += 1000;
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    manyOthers();
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    manyOthers();
    EXPECT_TRUE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));
    EXPECT_EQ(Summary(limiter), "***Per-source rate: refused 3 connections from 127.40.0.1");
    EXPECT_FALSE(limiter.Admit(Addr("127.40.0.1")));  // its bucket spent a moment ago
    m_ticks += 1000;
    EXPECT_EQ(Summary(limiter), "***Per-source rate: refused 1 connection from 127.40.0.1");
}

// A buffer too small shortens the line, but TakeSummary still returns true.
TEST_F(SourceRateLimiterTest, SummaryIsCutToTheBuffer) {
    CSourceRateLimiter limiter(1);
    (void)limiter.Admit(Addr("127.0.0.2"));
    (void)limiter.Admit(Addr("127.0.0.2"));
    (void)limiter.Admit(Addr("127.0.0.3"));
    (void)limiter.Admit(Addr("127.0.0.3"));
    m_ticks += 1000;
    // Room for 23 characters and the terminating zero.
    char line[24];
    ASSERT_TRUE(limiter.TakeSummary(line, sizeof line));
    EXPECT_EQ(std::string(line), "***Per-source rate: ref");
}

// An IPv4 address is written whole, an IPv6 one as its first four groups with the rest zero. A
// lone zero group stays "0", and in "0:0:0:1::" the "::" stands for the longer run of zeros at the
// end.
TEST(SourceRateLimiterText, SourceTexts) {
    const struct {
        const char* address;
        const char* text;
    } cases[] = {
        {"127.0.0.2", "127.0.0.2"},
        {"255.255.255.255", "255.255.255.255"},
        {"2001:db8:0:1:2:3:4:5", "2001:db8:0:1::/64"},
        {"2001:db8::1", "2001:db8::/64"},
        {"0:0:0:1::", "0:0:0:1::/64"},
        {"fe80::1234", "fe80::/64"},
        {"::1", "::/64"},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", "ffff:ffff:ffff:ffff::/64"},
    };
    for (const auto& c : cases) {
        // Has to hold the longest text below, "ffff:ffff:ffff:ffff::/64", which is 24 characters
        // and a terminating zero.
        char text[CSourceRateLimiter::kSourceTextSize];
        CSourceRateLimiter::FormatSource(Addr(c.address), text);
        EXPECT_STREQ(text, c.text) << c.address;
    }
}

}  // namespace
