#include "WindowTimers.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Wnd.h"

namespace {

using Clock = std::chrono::steady_clock;
using Key = std::pair<HWND, UINT>;
using Queue = std::multimap<Clock::time_point, Key>;

struct Timer {
    UINT interval = 0;
    Queue::iterator queued;  // its place in the queue: when it runs out
    // Counts the starts (SetTimer), so that a delivery decided on before a handler restarted
    // the timer is not made.
    std::uint64_t start = 0;
    UINT testElapsed = 0;  // the time a test has let pass since it last started or ran out
};

// A toolkit timer that wakes the loop when the soonest timer runs out. One is armed at a time;
// another takes over while one delivers, since the toolkit does not fire a timer again while
// its own handler runs (a nested loop in a WM_TIMER handler).
struct Waker {
    QPointer<QTimer> timer;
    bool delivering = false;
    bool armed = false;
    Clock::time_point armedFor;
};

struct Timers {
    std::map<Key, Timer> byWindow;  // ordered by window, then id: a window's timers side by side
    Queue queue;                    // soonest first; equal times in the order they were set
    std::vector<std::unique_ptr<Waker>> wakers;
    QPointer<QObject> owner;
    std::uint64_t starts = 0;
};

Timers& TheTimers() {
    static Timers timers;
    return timers;
}

void Fire(Waker* waker);

int MsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) {
        return 0;
    }
    // Rounded up: a toolkit timer never runs out before its time, so ours do not either.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(when - now).count();
    return static_cast<int>(std::min<long long>((us + 999) / 1000, INT_MAX));
}

// Makes sure a waker is armed for the soonest timer. One armed for that time or before is left
// as it is: should it come early, it finds nothing due and arms again.
void Arm() {
    Timers& t = TheTimers();
    if (t.queue.empty() || t.owner.isNull()) {
        return;
    }
    const Clock::time_point soonest = t.queue.begin()->first;
    Waker* idle = nullptr;
    for (auto& w : t.wakers) {
        if (w->delivering || w->timer.isNull()) {
            continue;
        }
        if (w->armed) {
            if (w->armedFor <= soonest) {
                return;
            }
            idle = w.get();
            break;
        }
        if (idle == nullptr) {
            idle = w.get();
        }
    }
    if (idle == nullptr) {
        t.wakers.erase(std::remove_if(t.wakers.begin(), t.wakers.end(),
                                      [](const auto& w) { return w->timer.isNull(); }),
                       t.wakers.end());
        auto waker = std::make_unique<Waker>();
        idle = waker.get();
        waker->timer = new QTimer(t.owner);
        waker->timer->setSingleShot(true);
        waker->timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(waker->timer, &QTimer::timeout, waker->timer, [idle] { Fire(idle); });
        t.wakers.push_back(std::move(waker));
    }
    idle->armed = true;
    idle->armedFor = soonest;
    idle->timer->start(MsUntil(soonest, Clock::now()));
}

void Enqueue(Timer& timer, const Key& key, Clock::time_point when) {
    timer.queued = TheTimers().queue.emplace(when, key);
}

// The timers due now, soonest first, each delivered unless a handler before it stopped or
// restarted it. Each is queued again for its next time before its handler runs.
void Fire(Waker* waker) {
    Timers& t = TheTimers();
    waker->armed = false;
    waker->delivering = true;
    const Clock::time_point now = Clock::now();
    std::vector<std::pair<Key, std::uint64_t>> due;
    for (auto it = t.queue.begin(); it != t.queue.end() && it->first <= now; ++it) {
        due.emplace_back(it->second, t.byWindow.at(it->second).start);
    }
    for (const auto& [key, start] : due) {
        auto it = t.byWindow.find(key);
        if (it == t.byWindow.end() || it->second.start != start || it->second.queued->first > now) {
            continue;  // stopped or restarted by an earlier handler
        }
        Timer& timer = it->second;
        Clock::time_point next = timer.queued->first + std::chrono::milliseconds(timer.interval);
        if (next <= now) {
            next = now + std::chrono::milliseconds(timer.interval);
        }
        t.queue.erase(timer.queued);
        Enqueue(timer, key, next);
        timer.testElapsed = 0;
        Arm();
        (void)SendMessageA(key.first, WM_TIMER, key.second, 0);
    }
    waker->delivering = false;
    Arm();
}

void Erase(std::map<Key, Timer>::iterator it) {
    TheTimers().queue.erase(it->second.queued);
    TheTimers().byWindow.erase(it);
}

UINT TimeLeftForTest(const Timer& timer) {
    return timer.testElapsed < timer.interval ? timer.interval - timer.testElapsed : 0;
}

}  // namespace

bool StartWindowTimer(HWND hWnd, UINT id, UINT ms, QObject* owner) {
    if (owner == nullptr) {
        return false;
    }
    Timers& t = TheTimers();
    if (t.owner != owner) {
        t.owner = owner;  // a new event loop's owner: the old wakers went with the old one
    }
    const Key key{hWnd, id};
    auto [it, added] = t.byWindow.try_emplace(key);
    Timer& timer = it->second;
    if (!added) {
        t.queue.erase(timer.queued);  // a second SetTimer with the same id restarts it
    }
    timer.interval = ms;
    timer.start = ++t.starts;
    timer.testElapsed = 0;
    Enqueue(timer, key, Clock::now() + std::chrono::milliseconds(ms));
    Arm();
    return true;
}

bool StopWindowTimer(HWND hWnd, UINT id) {
    auto it = TheTimers().byWindow.find({hWnd, id});
    if (it == TheTimers().byWindow.end()) {
        return false;
    }
    Erase(it);  // a waker armed for it finds nothing due and arms for the next
    return true;
}

void StopWindowTimers(HWND hWnd) {
    auto& byWindow = TheTimers().byWindow;
    for (auto it = byWindow.lower_bound({hWnd, 0});
         it != byWindow.end() && it->first.first == hWnd;) {
        Erase(it++);
    }
}

UINT NextWindowTimerDueForTest() {
    UINT next = UINT_MAX;
    for (const auto& [key, timer] : TheTimers().byWindow) {
        next = std::min(next, TimeLeftForTest(timer));
    }
    return next;
}

int ElapseWindowTimersForTest(UINT ms) {
    Timers& t = TheTimers();
    // Taken first, soonest first: a handler may kill or start timers, its own and others.
    std::vector<std::pair<UINT, Key>> due;
    for (auto& [key, timer] : t.byWindow) {
        const UINT left = TimeLeftForTest(timer);
        if (left <= ms) {
            due.push_back({left, key});
        } else {
            timer.testElapsed += ms;
        }
    }
    std::stable_sort(due.begin(), due.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    int fired = 0;
    for (const auto& entry : due) {
        const Key& key = entry.second;
        auto it = t.byWindow.find(key);
        if (it == t.byWindow.end()) {
            continue;  // killed by an earlier one's handler
        }
        // The next expiry is a whole interval away, as after a real one.
        t.queue.erase(it->second.queued);
        Enqueue(it->second, key, Clock::now() + std::chrono::milliseconds(it->second.interval));
        it->second.testElapsed = 0;
        Arm();
        ++fired;
        (void)SendMessageA(key.first, WM_TIMER, key.second, 0);
    }
    return fired;
}
