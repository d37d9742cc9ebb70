// The lookup seats on a clock of our own: each seat keeps its own pending lookup and age,
// and the 50000 ms rule applies to each on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientLookups.h"
#include "RunTime.h"

namespace {

class Lines : public CLineSink {
  public:
    void AddLine(const char* text) override { shown.emplace_back(text); }
    void LogLine(const char* text) override { logged.emplace_back(text); }
    void LogRecord(const char* text) override { logged.emplace_back(text); }
    std::vector<std::string> shown, logged;
};

class ClientLookupsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_oldClock = SetPlatformClock({nullptr, [this] { return m_ticks; }, nullptr});
    }
    void TearDown() override { SetPlatformClock(m_oldClock); }

    DWORD m_ticks = 1000;
    PlatformClock m_oldClock;
};

}  // namespace

TEST_F(ClientLookupsTest, EachSeatIsGivenUpOnlyOnceItsOwnLookupIsOlderThanFiftySeconds) {
    CClientLookups lookups(3);
    lookups.Reset();
    // Two seats with a request each (no such requests: their cancel fails), started apart.
    lookups.SetHandle(0, 0xFFFF0001u);
    lookups.SetHandle(2, 0xFFFF0002u);
    struct Case {
        int seat;
        DWORD age;  // since the clock's start, when the seats' requests were made
        bool givenUp;
    } cases[] = {{0, 20000, false},
                 {0, 50000, false},
                 {2, 50001, true},
                 {0, 50001, true},
                 {1, 90000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seat);
        Lines lines;
        m_ticks = c.age;  // each seat's start is 0, as after Reset
        const bool pending = lookups.Pending(c.seat);
        EXPECT_EQ(lookups.GiveUpIfOld(c.seat, lines), c.givenUp);
        if (c.givenUp) {
            EXPECT_EQ(lines.shown, (std::vector<std::string>{
                                       "***Lookup in progress for " + std::to_string(c.age) + " ms",
                                       "***Cancel Auto Lookup failed"}));
            EXPECT_EQ(lines.logged, std::vector<std::string>{"***Cancel Auto Lookup failed"});
            EXPECT_FALSE(lookups.Pending(c.seat));
        } else {
            EXPECT_TRUE(lines.shown.empty());
            EXPECT_EQ(lookups.Pending(c.seat), pending);
        }
    }
    // A completion finds its seat by its request alone.
    lookups.SetHandle(1, 0xFFFF0003u);
    EXPECT_EQ(lookups.SeatOf(0xFFFF0003u), 1);
    EXPECT_EQ(lookups.SeatOf(0xFFFF0001u), -1);  // given up: its late completion is dropped
    EXPECT_EQ(lookups.SeatOf(0), -1);
    lookups.SetHandle(1, 0);
}
