// The sound worker against a sound system that hangs. This binary has its own ca_context_play,
// which the program's calls reach instead of the library's: it holds every caller until the
// test lets it go, and then reports that nothing could be played.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <canberra.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "MessageBox.h"
#include "Pump.h"
#include "System.h"

using namespace std::chrono_literals;

namespace {

struct HungSoundSystem {
    std::mutex mutex;
    std::condition_variable changed;
    int plays = 0;
    bool released = false;
};

HungSoundSystem& Hung() {
    static HungSoundSystem hung;
    return hung;
}

// Counts the calls the worker hands to the GUI thread (its fall-back beep is one).
class CallCounter : public QObject {
  public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            ++calls;
        }
        return QObject::eventFilter(watched, event);
    }
    int calls = 0;
};

}  // namespace

extern "C" int ca_context_play(ca_context* /*c*/, uint32_t /*id*/, ...) {
    HungSoundSystem& h = Hung();
    std::unique_lock<std::mutex> lock(h.mutex);
    ++h.plays;
    h.changed.notify_all();
    h.changed.wait(lock, [&] { return h.released; });
    return CA_ERROR_NOTAVAILABLE;
}

TEST(SoundWorker, StoppingDoesNotWaitForASoundSystemThatHangs) {
    HungSoundSystem& h = Hung();
    ASSERT_FALSE(IsHeadless());  // a desktop's beeps go through the worker
    ASSERT_TRUE(MessageBeep(MB_ICONASTERISK));
    {
        std::unique_lock<std::mutex> lock(h.mutex);
        ASSERT_TRUE(h.changed.wait_for(lock, 10s, [&] { return h.plays == 1; }));
    }
    auto stopping = std::async(std::launch::async, ShutdownSounds);
    const bool stopped = stopping.wait_for(10s) == std::future_status::ready;

    // Let the sound system come back: the worker, let go, hands nothing to the GUI thread
    // and plays nothing more.
    CallCounter counter;
    QCoreApplication::instance()->installEventFilter(&counter);
    {
        std::lock_guard<std::mutex> lock(h.mutex);
        h.released = true;
    }
    h.changed.notify_all();
    stopping.wait();
    EXPECT_TRUE(stopped) << "the stop waited for the sound system";
    EXPECT_TRUE(MessageBeep(MB_OK));
    PumpFor(300ms);
    QCoreApplication::instance()->removeEventFilter(&counter);
    EXPECT_EQ(counter.calls, 0);
    std::lock_guard<std::mutex> lock(h.mutex);
    EXPECT_EQ(h.plays, 1);
}
