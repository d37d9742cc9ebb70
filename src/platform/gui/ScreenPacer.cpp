#include "ScreenPacer.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace {

std::vector<ScreenPacer*>& LivePacers() {
    static std::vector<ScreenPacer*> pacers;
    return pacers;
}

}  // namespace

int FrameIntervalMs() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double rate = screen != nullptr ? screen->refreshRate() : 0.0;
    if (!(rate > 0.0)) {
        return 16;
    }
    // Faster than 120 frames a second only costs time; slower than 25 looks sluggish.
    return std::clamp(static_cast<int>(std::lround(1000.0 / rate)), 8, 40);
}

void RunPendingScreenWork() {
    // A run may create or destroy pacers: walk a copy, and skip the ones gone meanwhile.
    const std::vector<ScreenPacer*> pacers = LivePacers();
    for (ScreenPacer* pacer : pacers) {
        const auto& live = LivePacers();
        if (std::find(live.begin(), live.end(), pacer) != live.end() && pacer->IsPending()) {
            pacer->RunPending();
        }
    }
}

ScreenPacer::ScreenPacer(std::function<void()> work) : m_work(std::move(work)) {
    LivePacers().push_back(this);
    m_timer.setSingleShot(true);
    // A coarse timer may fire early, which would only postpone the work by another frame.
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { Run(); });
}

ScreenPacer::~ScreenPacer() {
    auto& pacers = LivePacers();
    pacers.erase(std::remove(pacers.begin(), pacers.end(), this), pacers.end());
}

void ScreenPacer::RunPending() {
    if (m_timer.isActive()) {
        m_timer.stop();
        Run();
    }
}

int ScreenPacer::RemainingMs() const {
    if (!m_sinceRun.isValid()) {
        return 0;
    }
    const qint64 left = FrameIntervalMs() - m_sinceRun.elapsed();
    return left > 0 ? static_cast<int>(left) : 0;
}

void ScreenPacer::Request() {
    if (!m_timer.isActive()) {
        m_timer.start(RemainingMs());
    }
}

bool ScreenPacer::TakeTurn() {
    if (m_bGranted) {
        m_bGranted = false;  // the run at the frame's end asked for exactly this
        return true;
    }
    if (!m_timer.isActive() && RemainingMs() == 0) {
        m_sinceRun.start();
        return true;
    }
    Request();
    return false;
}

void ScreenPacer::Run() {
    m_sinceRun.start();
    m_bGranted = true;
    if (m_work) {
        m_work();
    }
}
