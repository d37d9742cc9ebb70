#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PostedQueue.h"
#include "Pump.h"
#include "Wnd.h"

namespace {

constexpr UINT WM_TEST_A = WM_USER + 10;
constexpr UINT WM_TEST_B = WM_USER + 11;

class BaseWnd : public CWnd {
  public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    int commands = 0;
    LRESULT OnA(WPARAM w, LPARAM) {
        seen.emplace_back(WM_TEST_A, w);
        return 1;
    }
    void OnCommandSeven() { ++commands; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
ON_MESSAGE(WM_TEST_A, OnA)
ON_COMMAND(7, OnCommandSeven)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
  public:
    LRESULT OnB(WPARAM w, LPARAM) {
        seen.emplace_back(WM_TEST_B, w);
        return 2;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
ON_MESSAGE(WM_TEST_B, OnB)
END_MESSAGE_MAP()

RECT Rect() {
    return RECT{0, 0, 100, 100};
}

}  // namespace

TEST(Wnd, MessageMapsChainToTheBaseAndDefaultTheRest) {
    DerivedWnd w;
    ASSERT_TRUE(w.Create(nullptr, nullptr, WS_OVERLAPPEDWINDOW, Rect(), nullptr, 0));
    EXPECT_EQ(w.SendMessage(WM_TEST_A, 1), 1);
    EXPECT_EQ(w.SendMessage(WM_TEST_B, 2), 2);
    EXPECT_EQ(w.SendMessage(WM_USER + 99, 3), 0);  // unnamed: default handling
    EXPECT_EQ(w.SendMessage(WM_COMMAND, 7), TRUE);
    EXPECT_EQ(w.SendMessage(WM_COMMAND, 8), FALSE);
    EXPECT_EQ(w.commands, 1);
    ASSERT_EQ(w.seen.size(), 2u);
    EXPECT_EQ(w.SendMessage(WM_CLOSE), 0);  // default: destroys the window
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    EXPECT_EQ(w.m_hWnd, 0u);
}

TEST(Wnd, PostedMessagesKeepTheirOrder) {
    DerivedWnd w;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    for (WPARAM i = 0; i < 100; ++i) {
        ASSERT_TRUE(PostMessageA(w.m_hWnd, i % 2 ? WM_TEST_B : WM_TEST_A, i, 0));
    }
    EXPECT_TRUE(w.seen.empty());  // nothing is delivered synchronously
    PumpUntil([&] { return w.seen.size() == 100; });
    for (WPARAM i = 0; i < w.seen.size(); ++i) {
        EXPECT_EQ(w.seen[i].second, i);
    }
}

TEST(Wnd, DestroyedWindowGetsNoneOfItsQueuedMessagesAndHandlesAreNotReused) {
    auto* doomed = new DerivedWnd;
    ASSERT_TRUE(doomed->Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    HWND old = doomed->m_hWnd;
    ASSERT_TRUE(doomed->PostMessage(WM_TEST_A, 1));
    ASSERT_TRUE(doomed->DestroyWindow());
    delete doomed;  // a delivery now would touch freed memory (the sanitizer would say so)
    EXPECT_FALSE(PostMessageA(old, WM_TEST_A, 2, 0));

    DerivedWnd fresh;
    ASSERT_TRUE(fresh.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    EXPECT_NE(fresh.m_hWnd, old);
    ASSERT_TRUE(fresh.PostMessage(WM_TEST_B, 3));
    PumpUntil([&] { return !fresh.seen.empty(); });
    PumpFor(std::chrono::milliseconds(50));
    ASSERT_EQ(fresh.seen.size(), 1u);
    EXPECT_EQ(fresh.seen[0].second, 3u);
}

TEST(Wnd, TimerDeliversUntilKilledAndStopsWithTheWindow) {
    class TimerWnd : public CWnd {
      public:
        int ticks = 0;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_TIMER && w == 5) {
                ++ticks;
                return 0;
            }
            return CWnd::WindowProc(m, w, l);
        }
    } w;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    EXPECT_EQ(w.SetTimer(5, 5), 5u);
    PumpUntil([&] { return w.ticks >= 2; });
    EXPECT_TRUE(w.KillTimer(5));
    int seen = w.ticks;
    PumpFor(std::chrono::milliseconds(40));
    EXPECT_EQ(w.ticks, seen);
    EXPECT_FALSE(w.KillTimer(5));
    // Id 0 is handed back as 1, and that id is the one the timer answers to.
    EXPECT_EQ(w.SetTimer(0, 1000), 1u);
    EXPECT_TRUE(w.KillTimer(1));
    EXPECT_FALSE(w.KillTimer(0));
}

TEST(Wnd, TextWatchersFollowTheTextUntilTheyOrTheWindowEnd) {
    CWnd field;
    RECT none{0, 0, 0, 0};
    ASSERT_TRUE(field.Create(nullptr, nullptr, 0, none, nullptr, 0));
    std::vector<std::string> seen;
    WatchWindowText(field.GetSafeHwnd(), [&](const std::string& text) { seen.push_back(text); });
    field.SetWindowText("00001");
    field.SetWindowText("00002");
    WatchWindowText(field.GetSafeHwnd(), {});
    field.SetWindowText("00003");  // no longer watched
    EXPECT_EQ(seen, (std::vector<std::string>{"00001", "00002"}));
    // A watch ends with its window; a new window never inherits it.
    WatchWindowText(field.GetSafeHwnd(), [&](const std::string& text) { seen.push_back(text); });
    field.DestroyWindow();
    CWnd next;
    ASSERT_TRUE(next.Create(nullptr, nullptr, 0, none, nullptr, 0));
    next.SetWindowText("other");
    EXPECT_EQ(seen.size(), 2u);
    next.DestroyWindow();
}

TEST(Wnd, TimeLetPassRunsOutEachTimerWhenItsIntervalIsOver) {
    class TimerWnd : public CWnd {
      public:
        std::vector<WPARAM> fired;
        bool killOther = false;
        LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
            if (m == WM_TIMER) {
                fired.push_back(w);
                if (killOther) {
                    (void)KillTimer(w == 1 ? 2 : 1);
                }
                return 0;
            }
            return CWnd::WindowProc(m, w, l);
        }
    } w;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    EXPECT_EQ(NextTimerDueForTest(), UINT_MAX);
    ASSERT_EQ(w.SetTimer(2, 120000), 2u);
    ASSERT_EQ(w.SetTimer(1, 60000), 1u);
    EXPECT_EQ(NextTimerDueForTest(), 60000u);
    EXPECT_EQ(ElapseTimersForTest(59999), 0);
    EXPECT_EQ(NextTimerDueForTest(), 1u);
    // One call lets both intervals pass: the sooner timer first.
    EXPECT_EQ(ElapseTimersForTest(60001), 2);
    EXPECT_EQ(w.fired, (std::vector<WPARAM>{1, 2}));
    // Each started its interval again, as after a real expiry; a restart does too.
    EXPECT_EQ(NextTimerDueForTest(), 60000u);
    EXPECT_EQ(ElapseTimersForTest(30000), 0);
    ASSERT_EQ(w.SetTimer(1, 60000), 1u);
    EXPECT_EQ(NextTimerDueForTest(), 60000u);
    EXPECT_EQ(ElapseTimersForTest(30000), 0);
    // A handler that kills the other timer keeps it from running out in the same call.
    w.fired.clear();
    w.killOther = true;
    EXPECT_EQ(ElapseTimersForTest(120000), 1);
    EXPECT_EQ(w.fired.size(), 1u);
    (void)w.DestroyWindow();
    EXPECT_EQ(NextTimerDueForTest(), UINT_MAX);  // a destroyed window's timers are gone
    EXPECT_EQ(ElapseTimersForTest(120000), 0);
}

namespace {

// Counts its ticks; the first tick of timer 1 may wait in a nested loop (as a handler that
// opens a modal box does) until the other window has ticked three times.
class TickWnd : public CWnd {
  public:
    int ticks = 0;
    std::function<void()> onFirstTick;
    LRESULT WindowProc(UINT m, WPARAM w, LPARAM l) override {
        if (m == WM_TIMER) {
            if (++ticks == 1 && onFirstTick) {
                onFirstTick();
            }
            return 0;
        }
        return CWnd::WindowProc(m, w, l);
    }
};

}  // namespace

TEST(Wnd, TimersKeepRunningWhileATimerHandlerWaitsInANestedLoop) {
    TickWnd waiting;
    TickWnd other;
    ASSERT_TRUE(waiting.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    ASSERT_TRUE(other.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    int otherTicksInside = -1;
    waiting.onFirstTick = [&] {
        QEventLoop nested;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (other.ticks >= 3) {
                nested.quit();
            }
        });
        watch.start(1);
        QTimer::singleShot(10000, &nested, &QEventLoop::quit);  // never hangs the suite
        const int before = other.ticks;
        nested.exec();
        otherTicksInside = other.ticks - before;
    };
    ASSERT_EQ(waiting.SetTimer(1, 5), 1u);
    ASSERT_EQ(other.SetTimer(2, 5), 2u);
    PumpUntil([&] { return otherTicksInside >= 0; });
    EXPECT_GE(otherTicksInside, 1) << "the other window's timer ran out during the nested loop";
    EXPECT_GE(other.ticks, 3);
}

TEST(Wnd, AWindowsEndStopsItsOwnTimersAndNoOthers) {
    TickWnd kept;
    ASSERT_TRUE(kept.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    std::vector<std::unique_ptr<TickWnd>> gone;
    for (int i = 0; i < 50; ++i) {
        gone.push_back(std::make_unique<TickWnd>());
        ASSERT_TRUE(gone.back()->Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
        ASSERT_EQ(gone.back()->SetTimer(1, 5), 1u);
        ASSERT_EQ(gone.back()->SetTimer(2, 60000), 2u);
    }
    ASSERT_EQ(kept.SetTimer(1, 5), 1u);
    for (auto& w : gone) {
        (void)w->DestroyWindow();
    }
    const int before = kept.ticks;
    PumpUntil([&] { return kept.ticks >= before + 3; });
    for (auto& w : gone) {
        EXPECT_EQ(w->ticks, 0);
    }
    EXPECT_TRUE(kept.KillTimer(1));
}

namespace {

// Records what reaches it; a handler of its own may run for each message.
class ChainWnd : public CWnd {
  public:
    std::vector<std::string>* trace = nullptr;
    std::function<void(WPARAM)> onA;
    LRESULT OnA(WPARAM w, LPARAM) {
        trace->push_back("A" + std::to_string(w));
        if (onA) {
            onA(w);
        }
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ChainWnd, CWnd)
ON_MESSAGE(WM_TEST_A, OnA)
END_MESSAGE_MAP()

std::vector<std::string>* g_checkTrace = nullptr;
HWND g_checkTarget = 0;

}  // namespace

// A message whose handler posts the next, twenty in a row: one turn of the loop delivers the
// whole chain, in order, instead of one link a turn.
TEST(Wnd, AChainOfPostedMessagesIsDeliveredInOneTurnOfTheLoop) {
    std::vector<std::string> trace;
    ChainWnd w;
    w.trace = &trace;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    w.onA = [&](WPARAM n) {
        if (n < 20) {
            ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, n + 1, 0));
        }
    };
    ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 1, 0));
    EXPECT_TRUE(trace.empty());  // nothing is delivered synchronously
    QCoreApplication::processEvents();
    ASSERT_EQ(trace.size(), 20u);
    for (std::size_t i = 0; i < trace.size(); ++i) {
        EXPECT_EQ(trace[i], "A" + std::to_string(i + 1));
    }
}

// A handler that waits in a nested loop (a modal box): what was posted behind its message is
// delivered in that loop, and so is what that posts.
TEST(Wnd, ANestedLoopInAHandlerGoesOnDeliveringThePostedMessages) {
    std::vector<std::string> trace;
    ChainWnd w;
    w.trace = &trace;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    std::size_t seenInside = 0;
    w.onA = [&](WPARAM n) {
        if (n == 2) {
            ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 3, 0));
        }
        if (n != 1) {
            return;
        }
        QEventLoop nested;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (trace.size() >= 3) {
                nested.quit();
            }
        });
        watch.start(1);
        QTimer::singleShot(10000, &nested, &QEventLoop::quit);  // never hangs the suite
        nested.exec();
        seenInside = trace.size();
    };
    ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 1, 0));
    ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 2, 0));
    PumpUntil([&] { return seenInside > 0; });
    EXPECT_EQ(seenInside, 3u);
    EXPECT_EQ(trace, (std::vector<std::string>{"A1", "A2", "A3"}));
}

// Between the generations of a chain (what waited, then what that posted) the readiness
// check runs, as a turn of the loop would: what it posts comes behind what the generation
// posted, where a socket event always came.
TEST(Wnd, TheReadinessCheckRunsBetweenTheGenerationsOfAChain) {
    std::vector<std::string> trace;
    ChainWnd w;
    w.trace = &trace;
    ASSERT_TRUE(w.Create(nullptr, nullptr, 0, Rect(), nullptr, 0));
    w.onA = [&](WPARAM n) {
        if (n == 1) {
            ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 2, 0));
        }
    };
    g_checkTrace = &trace;
    g_checkTarget = w.m_hWnd;
    SetReadinessCheck([] {
        g_checkTrace->push_back("check");
        if (g_checkTrace->size() == 2) {
            (void)PostMessageA(g_checkTarget, WM_TEST_A, 9, 0);  // a socket found ready
        }
    });
    ASSERT_TRUE(PostMessageA(w.m_hWnd, WM_TEST_A, 1, 0));
    QCoreApplication::processEvents();
    SetReadinessCheck(nullptr);
    EXPECT_EQ(trace, (std::vector<std::string>{"A1", "check", "A2", "A9"}));
}
