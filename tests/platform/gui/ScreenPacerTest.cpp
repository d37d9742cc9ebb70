#include <gtest/gtest.h>

#include <memory>

#include "Pump.h"
#include "ScreenPacer.h"

TEST(ScreenPacer, ManyRequestsRunTheWorkOnce) {
    int runs = 0;
    ScreenPacer pacer([&] { ++runs; });
    for (int i = 0; i < 100; ++i) {
        pacer.Request();
    }
    EXPECT_EQ(runs, 0);  // never from inside the request
    ASSERT_TRUE(PumpUntil([&] { return !pacer.IsPending(); }));
    EXPECT_EQ(runs, 1);
    pacer.Request();  // and again once asked again
    ASSERT_TRUE(PumpUntil([&] { return !pacer.IsPending(); }));
    EXPECT_EQ(runs, 2);
}

TEST(ScreenPacer, ATurnWaitsForTheRunItAskedFor) {
    int runs = 0;
    ScreenPacer pacer([&] { ++runs; });
    pacer.Request();
    // While a run is waiting, nothing may go ahead of it.
    EXPECT_FALSE(pacer.TakeTurn());
    EXPECT_FALSE(pacer.TakeTurn());
    ASSERT_TRUE(PumpUntil([&] { return runs == 1; }));
    // The run is the turn that was asked for: it is taken once.
    EXPECT_TRUE(pacer.TakeTurn());
}

TEST(ScreenPacer, PendingWorkRunsAtOnceBeforeAPicture) {
    int first = 0;
    int second = 0;
    ScreenPacer a([&] { ++first; });
    auto b = std::make_unique<ScreenPacer>([&] { ++second; });
    a.Request();
    b->Request();
    RunPendingScreenWork();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(a.IsPending());
    b->Request();
    b.reset();  // a pacer that is gone is not run
    RunPendingScreenWork();
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 1);  // nothing was waiting
}
