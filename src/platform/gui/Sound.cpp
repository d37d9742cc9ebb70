// MessageBeep: the desktop's event sounds through libcanberra.
//
// Sounds are played by one worker thread, so that neither opening the sound system nor
// playing ever holds up the GUI thread; a sound that cannot be played becomes the toolkit's
// beep, back on the GUI thread.
#include <QApplication>
#include <QMetaObject>

#include <canberra.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "MessageBox.h"
#include "System.h"

namespace {

// Event ids of the freedesktop sound theme (it has no "dialog-question").
const char* EventIdOf(UINT uType) {
    switch (uType & MB_ICONMASK) {
        case MB_ICONASTERISK:
            return "dialog-information";
        case MB_ICONEXCLAMATION:
            return "dialog-warning";
        case MB_ICONQUESTION:
            return "window-question";
        default:
            return "bell";
    }
}

void ToolkitBeep() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] { QApplication::beep(); }, Qt::QueuedConnection);
    }
}

class SoundPlayer {
  public:
    // Stops the worker for good: no sound plays after it, and the worker does not touch the
    // application object any more, so this runs while that still exists. A worker waiting for
    // work ends at once and is joined; one held up inside the sound system gets a moment to
    // come back, and is then let go.
    void Stop() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_one();
        if (!m_thread.joinable()) {
            return;
        }
        const bool ended = m_done.wait_for(lock, kStopWait, [this] { return m_finished; });
        m_abandoned = !ended;
        lock.unlock();
        if (ended) {
            m_thread.join();
        } else {
            m_thread.detach();
        }
    }

    void Play(const char* eventId) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stop) {
            return;
        }
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Run(); });
        }
        // A burst of beeps while the sound system is slow is not worth queueing up.
        if (m_queue.size() < kMaxWaiting) {
            m_queue.push_back(eventId);
        }
        m_wake.notify_one();
    }

  private:
    static constexpr std::size_t kMaxWaiting = 4;
    static constexpr std::chrono::milliseconds kStopWait{100};

    void Run() {
        ca_context* context = nullptr;
        if (ca_context_create(&context) != CA_SUCCESS) {
            context = nullptr;
        } else {
            (void)ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Tolva",
                                          CA_PROP_APPLICATION_ID, "tolva", nullptr);  // cosmetic
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_context = context;  // held here too, should the worker be let go with it
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) {
                break;
            }
            const char* eventId = m_queue.front();
            m_queue.pop_front();
            lock.unlock();
            const int result = context != nullptr
                                   ? ca_context_play(context, 0, CA_PROP_EVENT_ID, eventId, nullptr)
                                   : CA_ERROR_NOTAVAILABLE;
            lock.lock();
            if (result != CA_SUCCESS && !m_stop) {
                ToolkitBeep();  // under the lock: Stop, and the application's end, wait for it
            }
        }
        if (m_abandoned) {
            return;  // the process is ending around us: leave the sound system alone
        }
        lock.unlock();
        if (context != nullptr) {
            (void)ca_context_destroy(context);  // nothing to do about a failure at exit
        }
        lock.lock();
        m_context = nullptr;
        m_finished = true;
        m_done.notify_one();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<const char*> m_queue;
    bool m_stop = false;
    bool m_finished = false;
    bool m_abandoned = false;
    ca_context* m_context = nullptr;
    std::thread m_thread;
};

// Never destroyed: a worker let go at exit may still come back to it while the process ends.
SoundPlayer& Player() {
    static auto* player = new SoundPlayer;
    return *player;
}

BeepHook& Hook() {
    static BeepHook hook;
    return hook;
}

}  // namespace

BeepHook SetBeepHook(BeepHook hook) {
    return std::exchange(Hook(), std::move(hook));
}

void ShutdownSounds() {
    Player().Stop();
}

BOOL MessageBeep(UINT uType) {
    if (Hook()) {
        Hook()(uType);
        return TRUE;
    }
    if (IsHeadless()) {
        // No desktop session to play into: the sound system would only complain on stderr.
        QApplication::beep();
        return TRUE;
    }
    Player().Play(EventIdOf(uType));
    return TRUE;
}
